# Builds the page (ui/, with npm) and embeds what it writes (ui/dist) in the program, each file
# Brotli-compressed. The page is rebuilt only when its sources, its packages' lock file or its
# configuration change, or when one of them goes, so a second build of an unchanged tree does
# nothing. npm is looked up when the page is built, not when the tree is configured: a tree
# configured before npm was installed builds the page once it is, and without npm the build
# stops saying so. The page's packages are installed there when missing (scripts/page-packages).
get_filename_component(ORVEX_PAGE_PACKAGES "${CMAKE_CURRENT_LIST_DIR}/../scripts/page-packages" ABSOLUTE)

# What the page's build reads besides its sources; a change to any of them rebuilds it.
set(ORVEX_PAGE_CONFIG package.json package-lock.json index.html vite.config.ts svelte.config.js
    tsconfig.json)

# orvex_embed_page(<generated .cpp> <page folder> <variable receiving the embedded folder> <packer target>)
function(orvex_embed_page out ui root_var packer)
  set(dist "${ui}/dist")
  file(GLOB_RECURSE inputs LIST_DIRECTORIES false CONFIGURE_DEPENDS "${ui}/src/*" "${ui}/public/*")
  # The configuration files by a glob of their names too: one that goes (a commit removing it)
  # or comes makes the build configure itself again before anything asks for it.
  list(TRANSFORM ORVEX_PAGE_CONFIG PREPEND "${ui}/" OUTPUT_VARIABLE config)
  file(GLOB present LIST_DIRECTORIES false CONFIGURE_DEPENDS ${config})
  list(APPEND inputs ${present})
  list(SORT inputs)
  # The inputs' names, rewritten only when they change: a file that goes (or comes, or is
  # renamed) changes the list, which the globs' check at build time finds, and the page is
  # built again, though every file still there is older than the last build.
  set(listed "${CMAKE_CURRENT_BINARY_DIR}/page-inputs.txt")
  string(REPLACE ";" "\n" names "${inputs}")
  file(WRITE "${listed}.new" "${names}\n")
  file(COPY_FILE "${listed}.new" "${listed}" ONLY_IF_DIFFERENT)
  file(REMOVE "${listed}.new")
  # The stamp is this tree's own: another tree that rebuilt ui/dist from the same inputs
  # leaves this one's embedding as it is. The lock file stands for the installed packages, as
  # scripts/page-packages installs them when it changed. Vite empties ui/dist first
  # (emptyOutDir), so it holds only what this build made.
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/page-built.stamp")
  add_custom_command(OUTPUT "${stamp}" "${dist}/index.html"
    COMMAND "${ORVEX_PAGE_PACKAGES}"
    COMMAND npm run --silent build
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    WORKING_DIRECTORY "${ui}"
    DEPENDS ${inputs} "${listed}"
    COMMENT "Building the page (ui/)"
    VERBATIM)
  add_custom_command(OUTPUT ${out}
    COMMAND ${packer} ${dist} ${out}
    DEPENDS "${stamp}" ${packer}
    COMMENT "Embedding the page files of ${dist}"
    VERBATIM)
  set(${root_var} "${dist}" PARENT_SCOPE)
endfunction()
