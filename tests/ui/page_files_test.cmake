# The pages' bundle takes the page files only: run as cmake -DSOURCE=… -DSCRATCH=… -P.
cmake_minimum_required(VERSION 3.25)  # the project's policies, which decide how links are globbed
include(${SOURCE}/ui/page_files.cmake)
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/ui/editor/tools ${SCRATCH}/ui/tests/browser ${SCRATCH}/shared/node_modules/pkg)
foreach(f index.html index.css editor/tools/arrow.js editor/logo.svg tests/browser/page.test.js
    tests/browser/harness.js package.json package-lock.json CMakeLists.txt ui_resources.h README.md .hidden.js)
  file(WRITE ${SCRATCH}/ui/${f} "x")
endforeach()
file(WRITE ${SCRATCH}/shared/node_modules/pkg/index.js "x")
# A developer's checkout may link node_modules to a folder shared between clones.
file(CREATE_LINK ${SCRATCH}/shared/node_modules ${SCRATCH}/ui/node_modules SYMBOLIC)
zarn_page_files(found ${SCRATCH}/ui)
set(expected editor/logo.svg editor/tools/arrow.js index.css index.html)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "page files: got '${found}', expected '${expected}'")
endif()
file(REMOVE_RECURSE ${SCRATCH})
