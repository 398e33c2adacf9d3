# Checks a library's symbols: its dynamic symbol table defines the EXPORTED
# names alone (default: the plug-in's tvGateway). With SLICOT=ON (a library
# that links SLICOT) the reference DROTG linked in for SLICOT is a local
# symbol, so that no DROTG of the system BLAS can take its place; with
# SLICOT=OFF (the plug-in, which calls no SLICOT routine) the library holds
# and imports no SLICOT routine and no DROTG or ZROTG at all.
# Run as: cmake -DNM=nm -DMODULE=path/to/gramchol.so [-DEXPORTED=names] [-DSLICOT=OFF]
#         -P check_exports.cmake
if(NOT DEFINED EXPORTED)
    set(EXPORTED tvGateway)
endif()
if(NOT DEFINED SLICOT)
    set(SLICOT ON)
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
if(SLICOT)
    if(NOT symbols MATCHES "(^|\n)[0-9a-f]+ t drotg_(\n|$)")
        message(FATAL_ERROR "${MODULE} has no local drotg_: SLICOT's rotations could reach "
                            "the system BLAS's DROTG")
    endif()
else()
    # SLICOT's routines are named by two letters, two digits and two letters.
    string(REGEX MATCHALL "[ \n][a-z][a-z][0-9][0-9][a-z][a-z]_(\n|$)" slicot "${symbols}")
    string(REGEX MATCHALL "[ \n][dz]rotg_(\n|$)" rotations "${symbols}")
    if(slicot OR rotations)
        string(REGEX REPLACE "[ \n]" "" found "${slicot};${rotations}")
        message(FATAL_ERROR "${MODULE} holds or imports routines it does not call: ${found}")
    endif()
endif()
