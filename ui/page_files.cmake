# zarn_page_files(OUT DIR): the files of the pages under DIR, relative to it,
# that go into the program's resource bundle: HTML, style sheets, modules and
# pictures, never the tests, the npm packages (even where node_modules is a
# link to a shared folder) or the build files.
function(zarn_page_files out dir)
  set(_patterns)
  foreach(ext html css js mjs svg png)
    list(APPEND _patterns ${dir}/*.${ext})
  endforeach()
  # A new page file reconfigures the build (not in script mode, which has no build).
  set(_configure_depends CONFIGURE_DEPENDS)
  if(CMAKE_SCRIPT_MODE_FILE)
    set(_configure_depends)
  endif()
  file(GLOB_RECURSE _all RELATIVE ${dir} ${_configure_depends} ${_patterns})
  set(_pages)
  foreach(f ${_all})
    if(f MATCHES "^(node_modules|tests|test-results)(/|$)" OR f MATCHES "(^|/)\\." OR f MATCHES "\\.test\\.js$")
      continue()
    endif()
    list(APPEND _pages ${f})
  endforeach()
  list(SORT _pages)
  set(${out} ${_pages} PARENT_SCOPE)
endfunction()
