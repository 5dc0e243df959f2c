# Preloaded into pvx_serv by the black-box tests (tests find it under <build>/test-preload): a tty's
# close takes seconds, as a serial port's last close does while its driver sends what it holds.
add_library(pvx_test_slow_tty_close MODULE ${CMAKE_CURRENT_SOURCE_DIR}/service/preload/SlowTtyClose.c)
set_target_properties(pvx_test_slow_tty_close PROPERTIES PREFIX "" OUTPUT_NAME slow_tty_close
                      SUFFIX ".so" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-preload)
