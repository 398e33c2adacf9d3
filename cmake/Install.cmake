# cmake --install BUILD --prefix P: the command in P/bin (and gramchol-mpi,
# where MPI was found), the plug-in and the host libraries in P/lib, the
# host headers in P/include/host, the man page in P/share/man/man1, the
# README, the LICENSE and docs/ in P/share/doc/gramchol.
# The tree is relocatable: every installed binary finds the others relative to
# its own folder ($ORIGIN), and the command looks for the plug-in next to
# itself and then in the library folder relative to its own location, so that
# `mv P Q` keeps it working. P/lib/cmake/gramchol holds the CMake package:
# find_package(gramchol) gives the libraries as imported targets (see
# cmake/gramcholConfig.cmake.in).
file(RELATIVE_PATH GRAMCHOL_LIBDIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR})
target_compile_definitions(gramchol_cli_support PRIVATE
    GRAMCHOL_LIBDIR_FROM_BINDIR="${GRAMCHOL_LIBDIR_FROM_BINDIR}")

# The command's run path also has its own folder, where the Python package
# carries it beside the libraries.
set_target_properties(gramchol_cli PROPERTIES
                      INSTALL_RPATH "$ORIGIN/${GRAMCHOL_LIBDIR_FROM_BINDIR}:$ORIGIN")
set_target_properties(gramchol tvgate gramchol_calls gramchol_batch gramchol_batch_worker
                      gramchol_lowrank PROPERTIES
                      INSTALL_RPATH "$ORIGIN")

install(TARGETS gramchol_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The CMake package's names: gramchol::plugin, gramchol::tvgate,
# gramchol::tvarray, gramchol::calls, gramchol::batch, gramchol::lowrank.
set_target_properties(gramchol PROPERTIES EXPORT_NAME plugin)
set_target_properties(gramchol_calls PROPERTIES EXPORT_NAME calls)
set_target_properties(gramchol_batch PROPERTIES EXPORT_NAME batch)
set_target_properties(gramchol_lowrank PROPERTIES EXPORT_NAME lowrank)
set_target_properties(gramchol_source_root PROPERTIES EXPORT_NAME headers)
install(TARGETS gramchol tvgate tvarray gramchol_calls gramchol_batch gramchol_lowrank
        EXPORT gramcholTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT native
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The control library has no installed header: the Python package alone
# calls it.
install(TARGETS gramchol_control LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT native)
# The interface targets that the libraries' headers come through.
install(TARGETS gramchol_source_root tv_module_api EXPORT gramcholTargets)
# The batch library starts its helper program from its own folder.
install(TARGETS gramchol_batch_worker RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT native)
# The Python package's `gramchol` command runs the tool from the package's
# library folder, where it finds the plug-in next to itself: a second copy
# for the native component only, not in the installed tree's lib/.
install(TARGETS gramchol_cli RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT native
        EXCLUDE_FROM_ALL)

# The libraries and the command that the Python package carries (setup.py
# builds this target and installs the native component).
add_custom_target(gramchol_native_libraries
                  DEPENDS gramchol tvgate tvarray gramchol_calls gramchol_batch
                          gramchol_batch_worker gramchol_control
                          gramchol_lowrank gramchol_cli)

# The distributed route, where the build found MPI and ScaLAPACK:
# gramchol-mpi in P/bin, finding the plug-in as the command does, and the
# library of the Python package's gramchol.mpi in P/lib (no header: the
# Python package alone calls it). The package carries both (setup.py), the
# program beside the plug-in as for the command.
if(GRAMCHOL_MPI)
    set_target_properties(gramchol_mpi_cli PROPERTIES
                          INSTALL_RPATH "$ORIGIN/${GRAMCHOL_LIBDIR_FROM_BINDIR}:$ORIGIN")
    set_target_properties(gramchol_mpi PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS gramchol_mpi_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(TARGETS gramchol_mpi LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT native)
    install(TARGETS gramchol_mpi_cli RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}
            COMPONENT native EXCLUDE_FROM_ALL)
    add_dependencies(gramchol_native_libraries gramchol_mpi gramchol_mpi_cli)
endif()
install(FILES host/tv.h host/tvhost.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/host)
install(FILES calls/gramchol_calls.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/calls)
install(FILES batch/gramchol_batch.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/batch)
install(FILES lowrank/c_api.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lowrank)
install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README's links point into docs/, so the pages keep their folder.
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
if(GRAMCHOL_MAN_PAGE_FILE)
    install(FILES ${GRAMCHOL_MAN_PAGE_FILE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

include(CMakePackageConfigHelpers)
set(GRAMCHOL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/gramchol)
install(EXPORT gramcholTargets NAMESPACE gramchol:: DESTINATION ${GRAMCHOL_PACKAGE_DIR})
configure_package_config_file(cmake/gramcholConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/gramcholConfig.cmake
                              INSTALL_DESTINATION ${GRAMCHOL_PACKAGE_DIR})
# Before 1.0 a minor version may change the interfaces.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/gramcholConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/gramcholConfig.cmake
              ${CMAKE_BINARY_DIR}/gramcholConfigVersion.cmake
        DESTINATION ${GRAMCHOL_PACKAGE_DIR})
