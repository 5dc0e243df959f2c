# Embeds every file under gui/res (documents, scripts, styles, images) into pvx_gui at build time:
# the bridge server serves them from this fixed table and never from the file system. The documents
# of gui/html (the connection editors, whose markup is largely the same) are first assembled from
# the parts under gui/html/parts into generated/gui/res and embedded beside them.
file(GLOB_RECURSE pvx_gui_res CONFIGURE_DEPENDS LIST_DIRECTORIES false
     RELATIVE ${CMAKE_SOURCE_DIR}/gui/res ${CMAKE_SOURCE_DIR}/gui/res/*)
list(FILTER pvx_gui_res EXCLUDE REGEX "\\.md$")
set(pvx_gui_res_abs "")
foreach(f IN LISTS pvx_gui_res)
  list(APPEND pvx_gui_res_abs ${CMAKE_SOURCE_DIR}/gui/res/${f})
endforeach()
string(REPLACE ";" "|" pvx_gui_res_arg "${pvx_gui_res}")

file(GLOB pvx_gui_pages CONFIGURE_DEPENDS LIST_DIRECTORIES false
     RELATIVE ${CMAKE_SOURCE_DIR}/gui/html ${CMAKE_SOURCE_DIR}/gui/html/*.html)
file(GLOB pvx_gui_page_parts CONFIGURE_DEPENDS LIST_DIRECTORIES false ${CMAKE_SOURCE_DIR}/gui/html/parts/*)
set(pvx_gui_pages_dir ${CMAKE_BINARY_DIR}/generated/gui/res)
set(pvx_gui_pages_src "")
set(pvx_gui_pages_out "")
foreach(f IN LISTS pvx_gui_pages)
  if(f IN_LIST pvx_gui_res)
    message(FATAL_ERROR "gui/res/${f} and gui/html/${f} would both be served as /${f}: keep one")
  endif()
  list(APPEND pvx_gui_pages_src ${CMAKE_SOURCE_DIR}/gui/html/${f})
  list(APPEND pvx_gui_pages_out ${pvx_gui_pages_dir}/${f})
endforeach()
string(REPLACE ";" "|" pvx_gui_pages_arg "${pvx_gui_pages}")
add_custom_command(
  OUTPUT ${pvx_gui_pages_out}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${pvx_gui_pages_dir}
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR}/gui/html "-DPAGES=${pvx_gui_pages_arg}"
          -DOUT_DIR=${pvx_gui_pages_dir} -P ${CMAKE_SOURCE_DIR}/gui/AssemblePages.cmake
  DEPENDS ${pvx_gui_pages_src} ${pvx_gui_page_parts} ${CMAKE_SOURCE_DIR}/gui/AssemblePages.cmake
  COMMENT "Assembling the pages of gui/html"
  VERBATIM)

set(pvx_gui_res_cpp ${CMAKE_BINARY_DIR}/generated/gui/EmbeddedResources.cpp)
add_custom_command(
  OUTPUT ${pvx_gui_res_cpp}
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR}/gui/res "-DFILES=${pvx_gui_res_arg}"
          -DASSEMBLED_ROOT=${pvx_gui_pages_dir} "-DASSEMBLED_FILES=${pvx_gui_pages_arg}"
          -DOUT=${pvx_gui_res_cpp} -P ${CMAKE_SOURCE_DIR}/gui/EmbedResources.cmake
  DEPENDS ${pvx_gui_res_abs} ${pvx_gui_pages_out} ${CMAKE_SOURCE_DIR}/gui/EmbedResources.cmake
  COMMENT "Embedding gui/res"
  VERBATIM)
target_sources(pvx_gui PRIVATE ${pvx_gui_res_cpp})
target_link_libraries(pvx_gui PUBLIC Boost::headers Threads::Threads)
# Boost.Asio's scheduler, once inlined at -O2, trips gcc's -Wnull-dereference inside Boost itself.
target_compile_options(pvx_gui PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-null-dereference>)
target_compile_definitions(pvx_gui PRIVATE PVX_FILE_VERSION="${PROJECT_VERSION}")
