// The call layer: a problem given as views in any layout is the module's
// call with those matrices, errors of the views are refused per call, and
// the BLAS's thread-safety is judged as it must be.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calls/caller.h"
#include "calls/gramchol_calls.h"
#include "tests/support/harness.h"

namespace {

// The raw call: the module's own output, through host values made here.
CallResult rawCall(const char* domain, const Matrix& a, const Matrix& b) {
    // The order is domain, A, E, B, with a 0 x 0 matrix in the place of an absent E; the layered
    // calls below leave that place to the empty view {}.
    std::vector<TvValue*> inputs = {tvNewText(domain), toHostValue(a), toHostValue(zeros(0, 0)),
                                    toHostValue(b)};
    CallResult result = callModule(inputs);
    // The values made here belong to this function, so they are destroyed once callModule has
    // returned and no longer needs them.
    for (TvValue* input : inputs) tvDestroy(input);
    return result;
}

// A matrix in one of the layouts a caller may have: by columns or by rows,
// complex elements split into parts or interleaved, and with or without a
// gap between rows or columns; the elements read backwards along the rows
// when reversed.
enum class Layout { columnsSplit, columnsInterleaved, rowsInterleaved, rowsWithGaps, reversed };

// The view points into the heap buffer of data. Moving a Laid keeps that buffer and so the
// pointers; a copy would hold a view into the original's elements, valid only while the original
// lives.
struct Laid {
    std::vector<double> data;
    GramcholMatrixView view{};
};

// Each layout reduces to four numbers: element (i, j) lies at origin + i * rowStride + j *
// columnStride, and its imaginary part imagOffset further on. Strides count doubles, not elements,
// so an interleaved complex matrix has width 2 in both of them.
Laid layOut(const Matrix& m, Layout layout) {
    const int64_t width = m.complex ? 2 : 1;
    const int64_t rows = m.rows, columns = m.columns;
    Laid laid;
    // An imagOffset of 1 suits every interleaved layout; only the split one replaces it.
    int64_t rowStride = 0, columnStride = 0, imagOffset = 1, origin = 0;
    switch (layout) {
        case Layout::columnsSplit:
            // The real parts fill the first half and the imaginary parts the second: a complex 2 x
            // 3 matrix has its real parts at 0 to 5 and its imaginary parts at 6 to 11.
            rowStride = 1, columnStride = rows, imagOffset = rows * columns;
            laid.data.assign(static_cast<size_t>(rows * columns * width), 0.0);
            break;
        case Layout::columnsInterleaved:
            rowStride = width, columnStride = width * rows;
            laid.data.assign(static_cast<size_t>(rows * columns * width), 0.0);
            break;
        case Layout::rowsInterleaved:
            rowStride = width * columns, columnStride = width;
            laid.data.assign(static_cast<size_t>(rows * columns * width), 0.0);
            break;
        case Layout::rowsWithGaps:
            // Three unused elements end each row and keep the filler -9, so a reader that ignores
            // the stride takes wrong numbers. In a real 2 x 3 matrix the second row starts at 6,
            // and 3 to 5 are the gap.
            rowStride = width * (columns + 3), columnStride = width;
            laid.data.assign(static_cast<size_t>(rows * (columns + 3) * width), -9.0);
            break;
        case Layout::reversed:
            // The first column lies last in memory and the stride steps back from it. For a real 2
            // x 3 matrix the origin is 4 and the column stride -2, so (1, 0) is at 5 and (1, 2) at
            // 1.
            rowStride = width, columnStride = -width * rows, origin = width * rows * (columns - 1);
            laid.data.assign(static_cast<size_t>(rows * columns * width), 0.0);
            break;
    }
    if (!m.complex) imagOffset = 0;
    for (int64_t j = 0; j < columns; ++j) {
        for (int64_t i = 0; i < rows; ++i) {
            const int64_t at = origin + i * rowStride + j * columnStride;
            laid.data[static_cast<size_t>(at)] = m.real[m.index(i, j)];
            if (m.complex) laid.data[static_cast<size_t>(at + imagOffset)] = m.imag[m.index(i, j)];
        }
    }
    // An empty matrix gets null data. This also keeps the origin of the reversed layout, negative
    // when there are rows but no columns, from being added to a pointer.
    const double* real = laid.data.empty() ? nullptr : laid.data.data() + origin;
    laid.view = {real,
                 m.complex && real ? real + imagOffset : nullptr,
                 rowStride,
                 columnStride,
                 m.rows,
                 m.columns,
                 m.complex ? 1 : 0,
                 0};
    return laid;
}

// The factor written through a view by rows, interleaved, read back.
struct FactorBuffer {
    // The declaration order matters: data takes its size from n and width, which must be
    // initialised first. The 64-bit n also keeps the product n * n * width from being computed in
    // 32 bits.
    int64_t n, width;
    std::vector<double> data;
    GramcholFactorView view{};
    FactorBuffer(int32_t order, bool complex)
        : n(order), width(complex ? 2 : 1), data(static_cast<size_t>(n * n * width), -7.0) {
        // The view points into this object's own data, so a copied FactorBuffer would still direct
        // the call to the original's elements. With n = 3 and complex elements, (1, 2) has its
        // real part at (3 + 2) * 2 = 10 and its imaginary part at 11.
        view = {data.data(), complex ? data.data() + 1 : nullptr, width * n, width};
    }
    double real(int64_t i, int64_t j) const {
        return data[static_cast<size_t>((i * n + j) * width)];
    }
    double imag(int64_t i, int64_t j) const {
        return data[static_cast<size_t>((i * n + j) * width + 1)];
    }
};

// One raw call per domain and element type is the reference for five layouts, which makes twenty
// layered calls. A and B share a layout in each call, while the factor is written by rows every
// time.
TEST(CallLayer, EveryLayoutGivesTheModulesFactor) {
    const Layout layouts[] = {Layout::columnsSplit, Layout::columnsInterleaved,
                              Layout::rowsInterleaved, Layout::rowsWithGaps, Layout::reversed};
    for (const char* domain : {"C", "D"}) {
        for (bool complex : {false, true}) {
            const Matrix a = randomStable(domain[0], 6, 31, complex);
            const Matrix b = randomMatrix(2, 6, 32, complex);
            const CallResult raw = rawCall(domain, a, b);
            ASSERT_TRUE(raw.returned) << raw.message;
            for (Layout layout : layouts) {
                const Laid laidA = layOut(a, layout), laidB = layOut(b, layout);
                FactorBuffer u(6, complex);
                // The outcome starts as 12345, so finding 0 afterwards shows that the call set it
                // and did not just leave it alone.
                GramcholProblem problem{laidA.view, {}, laidB.view, u.view, 12345, 0};
                TvCallReport report;
                ASSERT_EQ(gramcholCall(gramcholModule(), domain, &problem, &report), 0)
                    << report.message;
                EXPECT_EQ(problem.outcome, 0);
                for (int32_t j = 0; j < 6; ++j) {
                    for (int32_t i = 0; i < 6; ++i) {
                        // The raw output is addressed through its own index and the buffer by
                        // rows, so a factor written transposed would not match. The comparison is
                        // exact, with no tolerance, but == takes -0.0 and 0.0 as equal; the sign
                        // of zeros has its own test below.
                        const size_t k = raw.output.index(i, j);
                        ASSERT_EQ(u.real(i, j), raw.output.real[k]) << domain << complex << i << j;
                        if (complex) {
                            ASSERT_EQ(u.imag(i, j), raw.output.imag[k]);
                        }
                    }
                }
            }
        }
    }
}

TEST(CallLayer, SignedZerosComeBackPositive) {
    // A complex problem of order 1 whose factor the module returns with a
    // negative zero.
    const Matrix a = randomStable('C', 1, 0, true), b = randomMatrix(1, 1, 1, true);
    const CallResult raw = rawCall("C", a, b);
    ASSERT_TRUE(raw.returned);
    // Both conditions are needed: -0.0 == 0.0 holds, so only signbit tells the two zeros apart,
    // and signbit alone would accept any negative number. If the fixture stopped giving -0.0, the
    // last check of this test would prove nothing.
    ASSERT_TRUE(std::signbit(raw.output.imag[0]) && raw.output.imag[0] == 0.0)
        << "the fixture no longer shows a negative zero";
    const CallResult layered = solve("C", a, nullptr, b);
    ASSERT_TRUE(layered.returned);
    EXPECT_EQ(layered.output.real, raw.output.real);
    EXPECT_FALSE(std::signbit(layered.output.imag[0]));
}

// One way to spoil a good problem and the refusal it must give. spoil is a plain function pointer,
// which only a lambda without captures converts to, so the misaligned address is passed as an
// argument.
struct ViewFault {
    const char* name;
    void (*spoil)(GramcholProblem&, const double* misaligned);
    const char* identifier;
    const char* message;
};

TEST(CallLayer, ViewsThatCannotBeReadAreRefused) {
    const ViewFault faults[] = {
        {"negative rows", [](GramcholProblem& p, const double*) { p.b.rows = -1; },
         "tv:InvalidArgument", "Invalid size or complexity for a new matrix."},
        {"complexity 2", [](GramcholProblem& p, const double*) { p.a.complex = 2; },
         "tv:InvalidArgument", "Invalid size or complexity for a new matrix."},
        {"no data", [](GramcholProblem& p, const double*) { p.b.real = nullptr; }, "tv:InvalidCall",
         "a matrix with elements has no data."},
        {"complex without imaginary part",
         [](GramcholProblem& p, const double*) { p.a.complex = 1, p.a.imag = nullptr; },
         "tv:InvalidCall", "a matrix with elements has no data."},
        {"misaligned", [](GramcholProblem& p, const double* misaligned) { p.a.real = misaligned; },
         "tv:InvalidCall", "the data of a matrix is not aligned to 8 bytes."},
    };
    const Matrix a = randomStable('D', 2, 5), b = randomMatrix(1, 2, 6);
    const Laid laidA = layOut(a, Layout::columnsSplit), laidB = layOut(b, Layout::columnsSplit);
    // Eight doubles are 64 bytes, so even the 32 bytes of a real 2 x 2 matrix, counted from one
    // byte in, would stay inside this buffer.
    std::vector<double> bytes(8, 0.0);
    const auto* misaligned =
        reinterpret_cast<const double*>(reinterpret_cast<const char*>(bytes.data()) + 1);
    // Every fault is applied to a new problem made from the intact views, so no fault carries over
    // to the next. The outcome starts at 0 and must become 1, the same as the returned status.
    for (const ViewFault& fault : faults) {
        FactorBuffer u(2, false);
        GramcholProblem problem{laidA.view, {}, laidB.view, u.view, 0, 0};
        fault.spoil(problem, misaligned);
        TvCallReport report;
        EXPECT_EQ(gramcholCall(gramcholModule(), "D", &problem, &report), 1) << fault.name;
        EXPECT_EQ(problem.outcome, 1) << fault.name;
        EXPECT_STREQ(report.identifier, fault.identifier) << fault.name;
        EXPECT_STREQ(report.message, fault.message) << fault.name;
    }
    GramcholProblem problem{laidA.view, {}, laidB.view, {}, 0, 0};
    // A null module, domain or problem gives -1, apart from the 1 of a call refused with a report.
    // The report is null here too, so the return value is all that the caller gets.
    EXPECT_EQ(gramcholCall(nullptr, "D", &problem, nullptr), -1);
    EXPECT_EQ(gramcholCall(gramcholModule(), nullptr, &problem, nullptr), -1);
    EXPECT_EQ(gramcholCall(gramcholModule(), "D", nullptr, nullptr), -1);
}

TEST(CallLayer, ACallerKeepsItsValuesWhileTheShapesStay) {
    calls::Caller caller(gramcholModule());
    const Matrix a = randomStable('C', 4, 7), b = randomMatrix(2, 4, 8);
    const Laid laidA = layOut(a, Layout::columnsSplit), laidB = layOut(b, Layout::columnsSplit);
    FactorBuffer first(4, false), second(4, false);
    TvCallReport report;
    ASSERT_TRUE(caller.solve("C", {laidA.view, {}, laidB.view, first.view, 0, 0}, report));
    // Input 1 is A, as the domain comes first. The pointer is kept only to be compared: the same
    // address after the second call shows that the value was reused.
    const TvValue* heldA = caller.input(1);
    ASSERT_TRUE(caller.solve("C", {laidA.view, {}, laidB.view, second.view, 0, 0}, report));
    EXPECT_EQ(caller.input(1), heldA);
    // Both buffers started with the same filler, so comparing them whole also covers elements that
    // a call may have left unwritten.
    EXPECT_EQ(first.data, second.data);
    // Another shape, another value, the same answer as a fresh call.
    const Matrix c = randomStable('D', 3, 9), d = randomMatrix(1, 3, 10);
    const Laid laidC = layOut(c, Layout::columnsSplit), laidD = layOut(d, Layout::columnsSplit);
    FactorBuffer third(3, false);
    ASSERT_TRUE(caller.solve("D", {laidC.view, {}, laidD.view, third.view, 0, 0}, report));
    const CallResult fresh = solve("D", c, nullptr, d);
    ASSERT_TRUE(fresh.returned);
    for (int32_t j = 0; j < 3; ++j)
        for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(third.real(i, j), fresh.output(i, j));
}

// The process's BLAS as CTest names it (GRAMCHOL_EXPECTED_BLAS: the folder
// of Debian's alternatives that the BLAS comes from).
TEST(CallLayer, TheBlasIsJudgedAsExpected) {
    gramcholModule();  // loads the BLAS
    const char* expected = std::getenv("GRAMCHOL_EXPECTED_BLAS");
    // Without the variable there is nothing to compare with, so the test is skipped, not passed.
    if (!expected) GTEST_SKIP() << "GRAMCHOL_EXPECTED_BLAS is not set";
    const struct {
        const char* folder;
        int32_t kind, threadSafe;
    } builds[] = {{"openblas-pthread", GRAMCHOL_BLAS_OPENBLAS_PTHREADS, 1},
                  {"openblas-openmp", GRAMCHOL_BLAS_OPENBLAS_OPENMP, 1},
                  {"openblas-serial", GRAMCHOL_BLAS_OPENBLAS_SERIAL, 0},
                  {"blis-pthread", GRAMCHOL_BLAS_BLIS, 1},
                  {"blis-serial", GRAMCHOL_BLAS_BLIS, 1},
                  {"blas", GRAMCHOL_BLAS_REFERENCE, 1}};
    // The folder name must match a row exactly. The return after the match means that the failure
    // below is reached only for a name the table does not hold.
    for (const auto& build : builds) {
        if (std::strcmp(build.folder, expected) != 0) continue;
        EXPECT_EQ(gramcholBlasKind(), build.kind);
        EXPECT_EQ(gramcholBlasIsThreadSafe(), build.threadSafe);
        return;
    }
    FAIL() << "no expectation for GRAMCHOL_EXPECTED_BLAS=" << expected;
}

TEST(CallLayer, CallsFromManyThreadsAreRightOnAnyBlas) {
    // Small problems, many calls at once: on a BLAS that shares its buffers
    // without a lock, unguarded calls got three rounds of four wrong, or
    // crashed.
    std::vector<Matrix> as, bs;
    std::vector<Matrix> expected;
    // Odd k gives a complex problem and even k a real one, so both kinds run side by side. The
    // expected factors are computed one after another, before the concurrent rounds begin.
    for (uint32_t k = 0; k < 8; ++k) {
        as.push_back(randomStable('C', 20, 700 + k, k % 2 == 1));
        bs.push_back(randomMatrix(3, 20, 800 + k, k % 2 == 1));
        expected.push_back(solve("C", as.back(), nullptr, bs.back()).output);
    }
    for (int round = 0; round < 5; ++round) {
        const int mismatches = countMismatchesFromThreads([&](int thread, int call) {
            // Threads start at different problems and walk through the eight in a circle: thread 3
            // at call 6 takes problem 9 % 8 = 1. The shared vectors are only read from here on, so
            // they need no lock.
            const size_t k = static_cast<size_t>(thread + call) % as.size();
            const CallResult result = solve("C", as[k], nullptr, bs[k]);
            return result.returned && result.output.real == expected[k].real &&
                   result.output.imag == expected[k].imag;
        });
        // The assertion ends the test at the first round with a mismatch and names that round.
        ASSERT_EQ(mismatches, 0) << "round " << round;
    }
}

}  // namespace
