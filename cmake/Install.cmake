# cmake --install BUILD --prefix P: the command in P/bin, the plug-in and the
# host libraries in P/lib, the host headers in P/include/host, the man page in
# P/share/man/man1, the README, the LICENSE and docs/ in P/share/doc/gramchol.
# The tree is relocatable: every installed binary finds the others relative to
# its own folder ($ORIGIN), and the command looks for the plug-in next to
# itself and then in the library folder relative to its own location, so that
# `mv P Q` keeps it working.
file(RELATIVE_PATH GRAMCHOL_LIBDIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR})
target_compile_definitions(gramchol_cli_support PRIVATE
    GRAMCHOL_LIBDIR_FROM_BINDIR="${GRAMCHOL_LIBDIR_FROM_BINDIR}")

set_target_properties(gramchol_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${GRAMCHOL_LIBDIR_FROM_BINDIR}")
set_target_properties(gramchol tvgate gramchol_calls gramchol_batch gramchol_batch_worker
                      gramchol_lowrank PROPERTIES
                      INSTALL_RPATH "$ORIGIN")

install(TARGETS gramchol_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS gramchol tvgate tvarray gramchol_calls gramchol_batch gramchol_control
        gramchol_lowrank LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT native)
# The batch library starts its helper program from its own folder.
install(TARGETS gramchol_batch_worker RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT native)

# The libraries that the Python package carries (setup.py builds this target
# and installs the native component).
add_custom_target(gramchol_native_libraries
                  DEPENDS gramchol tvgate tvarray gramchol_calls gramchol_batch
                          gramchol_batch_worker gramchol_control
                          gramchol_lowrank)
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
