# Checks the plug-in's symbols: its dynamic symbol table defines tvGateway
# alone, and the reference DROTG linked in for SLICOT is a local symbol, so
# that no DROTG of the system BLAS can take its place.
# Run as: cmake -DNM=nm -DMODULE=path/to/gramchol.so -P check_exports.cmake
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
if(NOT exported STREQUAL "tvGateway")
    message(FATAL_ERROR "${MODULE} exports '${exported}', expected tvGateway alone")
endif()

execute_process(COMMAND ${NM} ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
if(NOT symbols MATCHES "(^|\n)[0-9a-f]+ t drotg_(\n|$)")
    message(FATAL_ERROR "${MODULE} has no local drotg_: SLICOT's rotations could reach "
                        "the system BLAS's DROTG")
endif()
