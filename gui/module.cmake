# Embeds every file under gui/res (documents, scripts, styles, images) into pvx_gui at build time:
# the bridge server serves them from this fixed table and never from the file system.
file(GLOB_RECURSE pvx_gui_res CONFIGURE_DEPENDS LIST_DIRECTORIES false
     RELATIVE ${CMAKE_SOURCE_DIR}/gui/res ${CMAKE_SOURCE_DIR}/gui/res/*)
list(FILTER pvx_gui_res EXCLUDE REGEX "\\.md$")
set(pvx_gui_res_abs "")
foreach(f IN LISTS pvx_gui_res)
  list(APPEND pvx_gui_res_abs ${CMAKE_SOURCE_DIR}/gui/res/${f})
endforeach()
string(REPLACE ";" "|" pvx_gui_res_arg "${pvx_gui_res}")
set(pvx_gui_res_cpp ${CMAKE_BINARY_DIR}/generated/gui/EmbeddedResources.cpp)
add_custom_command(
  OUTPUT ${pvx_gui_res_cpp}
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR}/gui/res "-DFILES=${pvx_gui_res_arg}"
          -DOUT=${pvx_gui_res_cpp} -P ${CMAKE_SOURCE_DIR}/gui/EmbedResources.cmake
  DEPENDS ${pvx_gui_res_abs} ${CMAKE_SOURCE_DIR}/gui/EmbedResources.cmake
  COMMENT "Embedding gui/res"
  VERBATIM)
target_sources(pvx_gui PRIVATE ${pvx_gui_res_cpp})
target_link_libraries(pvx_gui PUBLIC Boost::headers Threads::Threads)
# Boost.Asio's scheduler, once inlined at -O2, trips gcc's -Wnull-dereference inside Boost itself.
target_compile_options(pvx_gui PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-null-dereference>)
target_compile_definitions(pvx_gui PRIVATE PVX_FILE_VERSION="${PROJECT_VERSION}")
