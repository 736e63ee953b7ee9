# Per-target warnings and sanitizers; the global flags stay untouched.
function(vcharvest_target_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -pedantic -Wshadow -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual)
  if(VCHARVEST_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(VCHARVEST_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${VCHARVEST_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC's flow analysis reports uninitialised values inside libstdc++ (std::regex) once the sanitizers
      # instrument the code; the plain build keeps the warning.
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    endif()
    target_link_options(${target} PRIVATE -fsanitize=${VCHARVEST_SANITIZE})
  endif()
endfunction()

# A module library from every source file in its folder (internal/ included).
function(vcharvest_module name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(NOT sources)
    # A module that so far has headers only.
    add_library(vcharvest_${name} INTERFACE)
    target_include_directories(vcharvest_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vcharvest_${name} INTERFACE ${ARG_PUBLIC_DEPS} ${ARG_PRIVATE_DEPS})
    return()
  endif()
  add_library(vcharvest_${name} STATIC ${sources})
  target_include_directories(vcharvest_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vcharvest_${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  vcharvest_target_defaults(vcharvest_${name})
endfunction()

# One test binary per module from every *_test.cc in tests/<module>.
function(vcharvest_module_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_test ${sources})
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  vcharvest_target_defaults(${name}_test)
  gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60)
  # The environment is set by a script that runs after discovery: gtest_discover_tests' PROPERTIES flattens a
  # list value, so only the first variable would arrive.
  set(env_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_test_environment.cmake)
  file(GENERATE OUTPUT ${env_script} CONTENT "if(${name}_test_TESTS)
  set_tests_properties(\${${name}_test_TESTS} PROPERTIES ENVIRONMENT \"VCHARVEST_BINARY=$<TARGET_FILE:vcharvest>;\
VCHARVEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};VCHARVEST_BUILD_DIR=${PROJECT_BINARY_DIR};\
VCHARVEST_VCSIM=${PROJECT_BINARY_DIR}/peers/vcsim\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
endfunction()
