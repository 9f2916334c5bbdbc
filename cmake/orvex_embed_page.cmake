# Embeds the built page (ui/dist) in the program, each file Brotli-compressed. Without a
# built page a one-page placeholder is embedded, so the build never depends on the page's.
set(ORVEX_EMBED_DIR ${CMAKE_CURRENT_LIST_DIR})

# orvex_embed_page(<generated .cpp> <dist folder> <variable receiving the embedded folder> <packer target>)
function(orvex_embed_page out dist root_var packer)
  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${dist}/*")
  set(root "${dist}")
  if(NOT files)
    set(root "${ORVEX_EMBED_DIR}/page_placeholder")
    file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${root}/*")
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${packer} ${root} ${out}
    DEPENDS ${files} ${packer}
    COMMENT "Embedding the page files of ${root}"
    VERBATIM)
  set(${root_var} "${root}" PARENT_SCOPE)
endfunction()
