# Test plug-ins: cipher and authentication libraries, and broken variants, built as the service
# loads them (<stem>.so) into one folder that the engine tests copy into their plug-in folder.
set(pvx_test_plugin_dir ${CMAKE_BINARY_DIR}/test-plugins)
set(pvx_test_plugins
    "veil|TestCipher.cpp|"
    "veil_noexport|TestCipher.cpp|PVX_TEST_NO_POST_RECV"
    "veil_failbegin|TestCipher.cpp|PVX_TEST_FAIL_BEGIN"
    "veil_failsend|TestCipher.cpp|PVX_TEST_FAIL_SEND"
    "vouch|TestAuth.cpp|"
    "vouch_noexport|TestAuth.cpp|PVX_TEST_NO_AUTH"
    "vouch_refuse|TestAuth.cpp|PVX_TEST_REFUSE")
foreach(entry IN LISTS pvx_test_plugins)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 stem)
  list(GET fields 1 source)
  list(GET fields 2 define)
  set(plugin pvx_test_plugin_${stem})
  add_library(${plugin} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/engine/security/plugins/${source})
  target_include_directories(${plugin} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${plugin} PRIVATE -fvisibility=hidden)
  if(define)
    target_compile_definitions(${plugin} PRIVATE ${define})
  endif()
  set_target_properties(${plugin} PROPERTIES PREFIX "" OUTPUT_NAME ${stem} SUFFIX ".so"
                        LIBRARY_OUTPUT_DIRECTORY ${pvx_test_plugin_dir})
  add_dependencies(${target} ${plugin})
endforeach()
target_compile_definitions(${target} PRIVATE PVX_TEST_PLUGIN_DIR="${pvx_test_plugin_dir}")
