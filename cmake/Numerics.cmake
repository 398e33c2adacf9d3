# The numerical libraries.
#
# SLICOT comes from Debian's position-independent static archive, so that it
# is linked into the libraries that call it (the control library, the
# command's example, the tests' oracles; the plug-in calls none) and its
# calls can be bound privately. Its DROTG
# calls are bound to the reference BLAS DROTG, extracted from the reference
# BLAS archive: OpenBLAS 0.3.21's DROTG returns wrong or NaN rotations for
# entries below about 1e-154 or above about 1e154, which makes SG03BD return
# wrong factors with INFO = 0. Every other BLAS and LAPACK routine comes from
# the system's shared libraries (OpenBLAS on a default Debian system).

# The generic names, so that the system's choice of BLAS (update-alternatives)
# is the one used.
set(BLA_VENDOR Generic)
find_package(LAPACK REQUIRED)
find_package(BLAS REQUIRED)

find_file(SLICOT_PIC_ARCHIVE libslicot_pic.a
          PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib REQUIRED NO_DEFAULT_PATH)
find_file(REFERENCE_BLAS_ARCHIVE libblas.a
          PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/blas REQUIRED NO_DEFAULT_PATH)
# SLICOT's objects need the Fortran runtime of the compiler that built them;
# gfortran names the folders where its runtime lies.
enable_language(Fortran)
find_library(GFORTRAN_LIBRARY NAMES gfortran REQUIRED
             HINTS ${CMAKE_Fortran_IMPLICIT_LINK_DIRECTORIES})

set(REFERENCE_ROTG_DIR ${CMAKE_BINARY_DIR}/reference-rotg)
set(REFERENCE_ROTG_ARCHIVE ${REFERENCE_ROTG_DIR}/libreference_drotg.a)
file(MAKE_DIRECTORY ${REFERENCE_ROTG_DIR})
add_custom_command(
    OUTPUT ${REFERENCE_ROTG_ARCHIVE}
    COMMAND ${CMAKE_AR} x ${REFERENCE_BLAS_ARCHIVE} drotg.o
    COMMAND ${CMAKE_COMMAND} -E rm -f ${REFERENCE_ROTG_ARCHIVE}
    COMMAND ${CMAKE_AR} rcs ${REFERENCE_ROTG_ARCHIVE} drotg.o
    WORKING_DIRECTORY ${REFERENCE_ROTG_DIR}
    DEPENDS ${REFERENCE_BLAS_ARCHIVE}
    COMMENT "Extracting the reference DROTG"
    VERBATIM)
add_custom_target(reference_drotg_archive DEPENDS ${REFERENCE_ROTG_ARCHIVE})

add_library(reference_drotg STATIC IMPORTED GLOBAL)
set_target_properties(reference_drotg PROPERTIES IMPORTED_LOCATION ${REFERENCE_ROTG_ARCHIVE})
add_dependencies(reference_drotg reference_drotg_archive)

add_library(slicot_pic STATIC IMPORTED GLOBAL)
set_target_properties(slicot_pic PROPERTIES IMPORTED_LOCATION ${SLICOT_PIC_ARCHIVE})

# The system's shared LAPACK and BLAS, for the module and everything else.
add_library(numerics INTERFACE)
target_link_libraries(numerics INTERFACE ${LAPACK_LIBRARIES} ${BLAS_LIBRARIES}
                      ${GFORTRAN_LIBRARY} m)
# common/fortran.h declares the routines.
target_link_libraries(numerics INTERFACE gramchol_source_root)
