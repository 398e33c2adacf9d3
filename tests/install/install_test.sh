#!/usr/bin/env bash
# cmake --install into a temporary prefix, then move the tree: the installed
# command must still solve the built-in example with the installed plug-in
# and libraries, a host program of the host API and the call layer must
# build against the installed headers and libraries by hand,
# and a CMake project must find the moved tree with find_package(gramchol)
# and build the same program (tests/install/host_program.cpp) against it.
# Where the build has MPI, the moved gramchol-mpi must solve a problem
# under mpirun with the moved plug-in and libraries too.
# Usage: install_test.sh BUILD_DIR LIBDIR MANDIR MPIEXEC CXX CMAKE [CXXFLAGS...]
# (MANDIR "-": the build made no man page, and none is looked for; MPIEXEC
# "-": the build has no MPI, and no gramchol-mpi is looked for.)
set -euo pipefail
build="$1"
libdir="$2"
mandir="$3"
mpiexec="$4"
cxx="$5"
cmake="$6"
shift 6

here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/P" >"$work/install.log"
mv "$work/P" "$work/Q"
prefix="$work/Q"

failed=0
fail() {
    echo "$*" >&2
    failed=1
}
man_page=()
[ "$mandir" = "-" ] || man_page=("$mandir/man1/gramchol.1")
for file in bin/gramchol "$libdir/gramchol.so" "$libdir/libtvgate.so" "$libdir/libtvarray.so" \
    "$libdir/libgramchol_calls.so" "$libdir/libgramchol_batch.so" "$libdir/gramchol_batch_worker" \
    "$libdir/libgramchol_control.so" include/calls/gramchol_calls.h include/batch/gramchol_batch.h \
    include/host/tv.h include/host/tvhost.h "${man_page[@]}" \
    "$libdir/cmake/gramchol/gramcholConfig.cmake" "$libdir/cmake/gramchol/gramcholConfigVersion.cmake" \
    "$libdir/libgramchol_lowrank.so" include/lowrank/c_api.h \
    share/doc/gramchol/LICENSE share/doc/gramchol/README.md share/doc/gramchol/docs/numerics.md \
    share/doc/gramchol/docs/balanced_truncation.png; do
    [ -f "$prefix/$file" ] || fail "not installed: $file"
done
if [ "$mpiexec" != "-" ]; then
    for file in bin/gramchol-mpi "$libdir/libgramchol_mpi.so"; do
        [ -f "$prefix/$file" ] || fail "not installed: $file"
    done
fi

# Run from elsewhere, so that nothing is found by the working folder.
cd "$work"
if ! "$prefix/bin/gramchol" --example >"$work/example.out" 2>&1; then
    cat "$work/example.out" >&2
    fail "the moved command failed on the example"
fi
grep -q "scaled residual" "$work/example.out" || fail "no residual in the example's output"

# Every library of ours that the command loads comes from the moved tree.
LD_DEBUG=libs "$prefix/bin/gramchol" --example 2>"$work/loaded" >/dev/null
for library in libtvgate.so libtvarray.so libgramchol_calls.so gramchol.so; do
    where="$(sed -n "s|.*calling init: \(.*/$library\)\$|\1|p" "$work/loaded" | head -1)"
    [ -n "$where" ] && where="$(realpath "$where")"
    [ "$where" = "$prefix/$libdir/$library" ] ||
        fail "$library loaded from '$where', not from $prefix/$libdir"
done

if [ "$mandir" != "-" ]; then
    [ "$(MANPATH="$prefix/$mandir" man -w gramchol 2>/dev/null)" = "$prefix/$mandir/man1/gramchol.1" ] ||
        fail "man does not find the installed page"
fi

# X = U^T U solves A^T X + X A + B^T B = 0 for A = [-1 1; 0 -2], B = [1 2]:
# expect_factors WHAT FILE [LINES], FILE holding LINES (default 2: those of
# host_program.cpp, one for each way of calling) lines "U = [u11 u12; 0 u22]".
expect_factors() {
    if ! awk '{ gsub(/[][;=U]/, " "); u11 = $1; u12 = $2; u22 = $4
                x11 = u11 * u11; x12 = u11 * u12; x22 = u12 * u12 + u22 * u22
                r11 = -2 * x11 + 1; r12 = x11 - 3 * x12 + 2; r22 = 2 * x12 - 4 * x22 + 4
                r = sqrt(r11 * r11 + 2 * r12 * r12 + r22 * r22)
                if (!(r < 1e-13 && u22 != 0)) bad = 1 }
              END { exit bad || NR != lines }' lines="${3:-2}" "$2"; then
        fail "$1's factors do not solve their equation: $(cat "$2")"
    fi
}

# The moved gramchol-mpi on two ranks, solving the problem of
# expect_factors from files, with our libraries from the moved tree.
if [ "$mpiexec" != "-" ]; then
    printf '%%%%MatrixMarket matrix array real general\n2 2\n-1\n0\n1\n-2\n' >"$work/A.mtx"
    printf '%%%%MatrixMarket matrix array real general\n1 2\n1\n2\n' >"$work/B.mtx"
    # The sanitizer build's ranks: OpenMPI's components, unloaded in
    # MPI_Finalize, would be reported as leaks.
    if ! ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" OPENBLAS_NUM_THREADS=1 \
        "$mpiexec" --allow-run-as-root --oversubscribe -np 2 -x LD_DEBUG=libs \
        "$prefix/bin/gramchol-mpi" C "$work/A.mtx" "$work/B.mtx" -o "$work/U.mtx" \
        >"$work/mpi.out" 2>"$work/mpi.loaded"; then
        grep -v '^ *[0-9]*:' "$work/mpi.loaded" >&2
        fail "the moved gramchol-mpi failed"
    else
        # Column-major: u11, u21 (which must be 0), u12, u22.
        awk 'NR > 2 { u[NR - 2] = $1 }
             END { printf "U = [%s %s; 0 %s]\n", u[1], u[3], u[4]; if (u[2] != 0) print "u21" }' \
            "$work/U.mtx" >"$work/mpi.factor"
        expect_factors "the moved gramchol-mpi" "$work/mpi.factor" 1
        for library in libtvgate.so libtvarray.so gramchol.so; do
            where="$(sed -n "s|.*calling init: \(.*/$library\)\$|\1|p" "$work/mpi.loaded" |
                sort -u)"
            [ -n "$where" ] && where="$(realpath $where | sort -u)"
            [ "$where" = "$prefix/$libdir/$library" ] ||
                fail "gramchol-mpi loaded $library from '$where', not from $prefix/$libdir"
        done
    fi
fi

# A host program against the installed headers and libraries, by hand.
"$cxx" -std=c++17 "$@" -I"$prefix/include" "$here/host_program.cpp" -o "$work/host" \
    -L"$prefix/$libdir" -lgramchol_calls -ltvgate -ltvarray -Wl,-rpath,"$prefix/$libdir"
"$work/host" "$prefix/$libdir/gramchol.so" >"$work/host.out" || fail "the host program failed"
expect_factors "the host program" "$work/host.out"

# The same program built by CMake against the CMake package of the moved
# tree, with the plug-in's path from the package's gramchol::plugin.
mkdir "$work/consumer"
cp "$here/host_program.cpp" "$work/consumer/"
cat >"$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
find_package(gramchol 0.1 CONFIG REQUIRED)
add_executable(host_program host_program.cpp)
target_link_libraries(host_program PRIVATE gramchol::calls gramchol::tvgate)
file(GENERATE OUTPUT plugin.txt CONTENT "$<TARGET_FILE:gramchol::plugin>")
CMAKE
if ! "$cmake" -S "$work/consumer" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$*" >"$work/consumer.log" 2>&1 ||
    ! "$cmake" --build "$work/consumer-build" >>"$work/consumer.log" 2>&1; then
    cat "$work/consumer.log" >&2
    fail "a CMake project does not build against find_package(gramchol)"
else
    plugin="$(cat "$work/consumer-build/plugin.txt")"
    [ "$(realpath "$plugin")" = "$prefix/$libdir/gramchol.so" ] ||
        fail "gramchol::plugin is '$plugin', not the moved tree's plug-in"
    "$work/consumer-build/host_program" "$plugin" >"$work/cmake.out" ||
        fail "the program built by CMake failed"
    expect_factors "the program built by CMake" "$work/cmake.out"
fi

if [ "$failed" -eq 0 ]; then
    echo "installed into $work/P, moved to $prefix: the command, a host program and a CMake" \
        "project on find_package(gramchol) work"
fi
exit "$failed"
