# Helpers shared by every target of the project.

# Warnings are errors on our own code.
function(zel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# A shared library of ours: warnings, RPATH $ORIGIN, installed to the
# project's folder below the lib dir.
function(zel_shared_library target)
  zel_warnings(${target})
  set_target_properties(${target} PROPERTIES
    BUILD_RPATH "${ZEL_LIB_RPATH}"
    INSTALL_RPATH "${ZEL_LIB_RPATH}")
  install(TARGETS ${target} LIBRARY DESTINATION ${ZEL_INSTALL_PRIVATE_LIBDIR})
endfunction()

# A program of ours: warnings, RPATH to the libraries: build/lib in the tree,
# the project's folder below the lib dir once installed.
function(zel_program target)
  zel_warnings(${target})
  set_target_properties(${target} PROPERTIES
    BUILD_RPATH "${ZEL_BIN_RPATH}"
    INSTALL_RPATH "${ZEL_BIN_INSTALL_RPATH}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# A test program: warnings, RPATH to build/lib, registered with CTest one
# GoogleTest case at a time (each case runs in a process of its own).
function(zel_gtest target)
  zel_warnings(${target})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${target} PROPERTIES
    BUILD_RPATH "${CMAKE_BINARY_DIR}/lib"
    INSTALL_RPATH "${CMAKE_BINARY_DIR}/lib")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ${ARGN})
endfunction()
