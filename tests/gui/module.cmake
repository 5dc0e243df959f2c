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
