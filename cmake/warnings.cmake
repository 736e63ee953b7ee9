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

# The include trees of a module, generated in the build folder so that other modules see only its public
# headers. public/<module>/<module>/ links every header of src/<module> but those under internal/;
# private/<module>/<module> links the whole folder, for the module itself and for its own tests, fuzzers and
# benchmarks (vcharvest_internals). A header added or moved shows at the next build (CONFIGURE_DEPENDS).
function(vcharvest_module_include_trees name)
  set(source_dir ${PROJECT_SOURCE_DIR}/src/${name})
  set(public_dir ${PROJECT_BINARY_DIR}/public/${name})
  set(private_dir ${PROJECT_BINARY_DIR}/private/${name})
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${source_dir} ${source_dir}/*.h)
  list(FILTER headers EXCLUDE REGEX "^internal/")
  # Rebuilt whole, so that a header moved to internal/ leaves it; it holds links and folders only.
  file(REMOVE_RECURSE ${public_dir})
  foreach(header ${headers})
    get_filename_component(folder ${public_dir}/${name}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${source_dir}/${header} ${public_dir}/${name}/${header} SYMBOLIC)
  endforeach()
  file(MAKE_DIRECTORY ${private_dir})
  file(CREATE_LINK ${source_dir} ${private_dir}/${name} SYMBOLIC)
endfunction()

# Lets a target of the module itself (its library, tests, fuzzers, benchmarks) include the module's internals
# as "<module>/internal/x.h". Put ahead of the public trees, so that the module's headers are found by one path.
function(vcharvest_internals target)
  foreach(module ${ARGN})
    target_include_directories(${target} BEFORE PRIVATE ${PROJECT_BINARY_DIR}/private/${module})
  endforeach()
endfunction()

# A module library from every source file in its folder (internal/ included). main.cc, a program's entry,
# stays out.
function(vcharvest_module name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  vcharvest_module_include_trees(${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER sources EXCLUDE REGEX "/main\\.cc$")
  if(NOT sources)
    # A module that so far has headers only.
    add_library(vcharvest_${name} INTERFACE)
    target_include_directories(vcharvest_${name} INTERFACE ${PROJECT_BINARY_DIR}/public/${name})
    target_link_libraries(vcharvest_${name} INTERFACE ${ARG_PUBLIC_DEPS} ${ARG_PRIVATE_DEPS})
    return()
  endif()
  add_library(vcharvest_${name} STATIC ${sources})
  target_include_directories(vcharvest_${name} PUBLIC ${PROJECT_BINARY_DIR}/public/${name})
  vcharvest_internals(vcharvest_${name} ${name})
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
  if(TARGET vcharvest_${name})
    # The tests of a module test its internals too.
    vcharvest_internals(${name}_test ${name})
  endif()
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
