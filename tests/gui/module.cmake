# The bridge test fixture: serves the embedded files plus tests/gui/pages and lets the browser
# tests drive page documents through the real bridge, one JSON line per command.
add_executable(pvx_bridge_fixture ${CMAKE_CURRENT_SOURCE_DIR}/gui/fixture/BridgeFixture.cpp)
target_link_libraries(pvx_bridge_fixture PRIVATE pvx_gui)
target_compile_options(pvx_bridge_fixture PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-null-dereference>)
# The browser tests need it built.
add_dependencies(test_gui pvx_bridge_fixture)
# The page-framework fixture: one page class on the real bridge with the update pool.
add_executable(pvx_pages_fixture ${CMAKE_CURRENT_SOURCE_DIR}/gui/fixture/PagesFixture.cpp)
target_link_libraries(pvx_pages_fixture PRIVATE pvx_gui)
target_compile_options(pvx_pages_fixture PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-null-dereference>)
add_dependencies(test_gui pvx_pages_fixture)
# The bridge session test speaks WebSocket through Boost.Beast, whose scheduler trips gcc's
# -Wnull-dereference inside Boost itself, as in pvx_gui.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/gui/core/BridgeSessionTest.cpp PROPERTIES
  COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-null-dereference>)
# The updater stand-ins: complete, without the optional export, without a required one.
foreach(variant IN ITEMS full no_noupdates no_parent)
  add_library(pvx_fake_updater_${variant} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/gui/fixture/FakeUpdater.cpp)
  set_target_properties(pvx_fake_updater_${variant} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/updater)
  add_dependencies(test_gui pvx_fake_updater_${variant})
endforeach()
target_compile_definitions(pvx_fake_updater_no_noupdates PRIVATE FAKE_WITHOUT_NO_UPDATES)
target_compile_definitions(pvx_fake_updater_no_parent PRIVATE FAKE_WITHOUT_PARENT)
