# Fails when a source file includes a project header by a path that gets around the modules' include trees:
# relative to the file ("../vim/x.h"), absolute, or from the source root ("src/vim/internal/x.h"). Every other
# spelling resolves only through the public headers of the modules a target links, or its own internals.
# Run with SOURCE_DIR set (cmake -P).
file(GLOB_RECURSE files ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cc ${SOURCE_DIR}/tests/*.h
     ${SOURCE_DIR}/tests/*.cc ${SOURCE_DIR}/fuzz/*.h ${SOURCE_DIR}/fuzz/*.cc ${SOURCE_DIR}/bench/*.h
     ${SOURCE_DIR}/bench/*.cc)
set(broken "")
foreach(file ${files})
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(include ${includes})
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" path "${include}")
    if(path MATCHES "^(\\.|/|src/)" OR path MATCHES "/\\.\\./")
      file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
      string(APPEND broken "${name}: #include \"${path}\"\n")
    endif()
  endforeach()
endforeach()
if(broken)
  message(FATAL_ERROR "Include project headers by their module's path (\"<module>/x.h\", "
                      "\"<module>/internal/x.h\"), not around it:\n${broken}")
endif()
