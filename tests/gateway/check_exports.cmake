# Checks a library that links SLICOT: its dynamic symbol table defines the
# EXPORTED names alone (default: the plug-in's tvGateway), and the reference
# DROTG linked in for SLICOT is a local symbol, so that no DROTG of the
# system BLAS can take its place.
# Run as: cmake -DNM=nm -DMODULE=path/to/gramchol.so [-DEXPORTED=names] -P check_exports.cmake
if(NOT DEFINED EXPORTED)
    set(EXPORTED tvGateway)
endif()
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
                OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} -D failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${dynamic}")
set(exported "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" name "${line}")
    list(APPEND exported ${name})
endforeach()
if(NOT exported STREQUAL "${EXPORTED}")
    message(FATAL_ERROR "${MODULE} exports '${exported}', expected '${EXPORTED}' alone")
endif()

execute_process(COMMAND ${NM} ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
if(NOT symbols MATCHES "(^|\n)[0-9a-f]+ t drotg_(\n|$)")
    message(FATAL_ERROR "${MODULE} has no local drotg_: SLICOT's rotations could reach "
                        "the system BLAS's DROTG")
endif()
