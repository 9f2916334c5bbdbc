# Builds the page (ui/, with npm) and embeds what it writes (ui/dist) in the program, each file
# Brotli-compressed. The page is rebuilt only when its sources, its packages' lock file or its
# configuration change, so a second build of an unchanged tree does nothing. Without npm an
# existing ui/dist is embedded as it is, and without one a one-page placeholder, so the program
# builds without the page's tools.
set(ORVEX_EMBED_DIR ${CMAKE_CURRENT_LIST_DIR})

# What the page's build reads besides its sources; a change to any of them rebuilds it.
set(ORVEX_PAGE_CONFIG package.json package-lock.json index.html vite.config.ts svelte.config.js
    tsconfig.json)

# orvex_embed_page(<generated .cpp> <page folder> <variable receiving the embedded folder> <packer target>)
function(orvex_embed_page out ui root_var packer)
  set(dist "${ui}/dist")
  find_program(ORVEX_NPM npm)
  if(ORVEX_NPM AND EXISTS "${ui}/package.json")
    file(GLOB_RECURSE sources LIST_DIRECTORIES false CONFIGURE_DEPENDS "${ui}/src/*" "${ui}/public/*")
    set(inputs ${sources})
    # npm's record of what it installed: new tools build the page again.
    foreach(name IN LISTS ORVEX_PAGE_CONFIG ITEMS node_modules/.package-lock.json)
      if(EXISTS "${ui}/${name}")
        list(APPEND inputs "${ui}/${name}")
      endif()
    endforeach()
    # The stamp is this tree's own: another tree that rebuilt ui/dist from the same inputs
    # leaves this one's embedding as it is.
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/page-built.stamp")
    add_custom_command(OUTPUT "${stamp}" "${dist}/index.html"
      COMMAND "${ORVEX_NPM}" run --silent build
      COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
      WORKING_DIRECTORY "${ui}"
      DEPENDS ${inputs}
      COMMENT "Building the page (ui/)"
      VERBATIM)
    set(root "${dist}")
    set(page_deps "${stamp}")
  else()
    file(GLOB_RECURSE page_deps LIST_DIRECTORIES false CONFIGURE_DEPENDS "${dist}/*")
    set(root "${dist}")
    if(NOT page_deps)
      set(root "${ORVEX_EMBED_DIR}/page_placeholder")
      file(GLOB_RECURSE page_deps LIST_DIRECTORIES false CONFIGURE_DEPENDS "${root}/*")
    endif()
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${packer} ${root} ${out}
    DEPENDS ${page_deps} ${packer}
    COMMENT "Embedding the page files of ${root}"
    VERBATIM)
  set(${root_var} "${root}" PARENT_SCOPE)
endfunction()
