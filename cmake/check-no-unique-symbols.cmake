# cmake -DREADELF=readelf -DLIBRARY=lib.so -P check-no-unique-symbols.cmake
# Fails, listing them, when the library's dynamic symbol table has symbols of GNU unique
# binding (STB_GNU_UNIQUE): the dynamic loader never unloads a library that defines one.
if(NOT READELF OR NOT LIBRARY)
  message(FATAL_ERROR "usage: cmake -DREADELF=readelf -DLIBRARY=lib.so -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()
execute_process(COMMAND ${READELF} --dyn-syms --wide ${LIBRARY}
                RESULT_VARIABLE rc OUTPUT_VARIABLE symbols ERROR_VARIABLE errors)
if(NOT rc EQUAL 0 OR NOT symbols MATCHES "Symbol table")
  message(FATAL_ERROR "${READELF} cannot read the dynamic symbols of ${LIBRARY}: ${errors}")
endif()
string(REGEX MATCHALL "[^\n]* UNIQUE [^\n]*" unique "${symbols}")
if(unique)
  list(JOIN unique "\n" text)
  message(FATAL_ERROR "${LIBRARY} has GNU unique symbols, which keep the loader from "
                      "unloading it:\n${text}")
endif()
message(STATUS "${LIBRARY}: no GNU unique symbols")
