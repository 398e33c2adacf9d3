# Checks a library of ours: its dynamic symbol table defines the EXPORTED
# names alone (default: the plug-in's tvGateway), and it cannot call the
# system BLAS's DROTG (wrong below 1e-154 and above 1e154 in Debian's
# OpenBLAS): drotg_ is not an undefined symbol, so that it calls no DROTG at
# all or the reference DROTG linked in privately (for SLICOT) takes its
# place.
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
if(symbols MATCHES "(^|\n) +U drotg_(\n|$)")
    message(FATAL_ERROR "${MODULE} calls the system BLAS's drotg_: link the reference DROTG "
                        "privately, as for SLICOT")
endif()
