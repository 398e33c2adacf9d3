// Loading and calling a module: results, raised errors, foreign exceptions,
// output slots, block accounting and calls from several threads.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "host/tvhost.h"

namespace {

// Drives tvCall against a loaded probe module, whose behaviour is picked by the command text in
// input 0, and checks the result, the report, the output slots and the block counts. The fixture
// loads the probe once for its suite, and its tests share that handle, even across threads. Most
// calls go through ProbeCall, which makes the call in its constructor and destroys the inputs, so
// a test only has to read the report and the outputs. Tests of the raw interface call tvCall
// themselves and destroy their own values. Loading and its error text are checked last, without
// the fixture.
TvValue* scalar(double number) {
    TvValue* value = tvNewArray(TV_CLASS_DOUBLE, 1, 1, 0);
    tvRealData(value)[0] = number;
    return value;
}

// One call of the probe module; owns its inputs and the returned output.
struct ProbeCall {
    // Starts as neither 0 nor 1, the two results that the tests expect from a call.
    int32_t result = -1;
    TvCallReport report{};
    // Both slots start null, so the destructor can pass on a slot that the call left alone.
    TvValue* outputs[2] = {nullptr, nullptr};

    // Puts the command in front as input 0, so a test's own values start at inputs[1] in the
    // module. The extra inputs are taken over: they are destroyed as soon as tvCall has returned,
    // and the test must not use them afterwards.
    ProbeCall(TvModule* module, const char* command, std::vector<TvValue*> extraInputs,
              int32_t outputCount = 1) {
        std::vector<TvValue*> inputs{tvNewText(command)};
        inputs.insert(inputs.end(), extraInputs.begin(), extraInputs.end());
        result = tvCall(module, outputCount, outputs, static_cast<int32_t>(inputs.size()),
                        inputs.data(), &report);
        for (TvValue* input : inputs) tvDestroy(input);
    }
    // After a raised error both slots are null, which tvDestroy accepts.
    ~ProbeCall() {
        tvDestroy(outputs[0]);
        tvDestroy(outputs[1]);
    }
    // Reads slot 0 without a check, so it may be called only once the result is known to be 0.
    double output() const { return tvRealData(outputs[0])[0]; }
};

class ModuleCall : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        probe = tvLoadModule(PROBE_MODULE_PATH);
        // Carries the loader's own text, so a probe that cannot be loaded explains itself.
        ASSERT_NE(probe, nullptr) << tvLoadError();
    }
    static void TearDownTestSuite() {
        // Each ProbeCall is local to a test or to a thread joined there, so its outputs are
        // destroyed before the module is unloaded.
        tvUnloadModule(probe);
        probe = nullptr;
    }
    static TvModule* probe;
};

// A static data member that is not inline needs this definition outside the class. It stays null
// until SetUpTestSuite has run.
TvModule* ModuleCall::probe = nullptr;

TEST_F(ModuleCall, NormalReturnHandsOverTheOutput) {
    for (int32_t complexity : {0, 1}) {
        TvValue* input = tvNewArray(TV_CLASS_DOUBLE, 2, 3, complexity);
        // The entries are 1 to 6, with imaginary parts 0 to -5 in the complex round. Doubling them
        // is exact in binary, so the checks below need no tolerance.
        for (int i = 0; i < 6; ++i) {
            tvRealData(input)[i] = i + 1;
            if (complexity) tvImagData(input)[i] = -i;
        }
        ProbeCall call(probe, "scale", {input});
        ASSERT_EQ(call.result, 0) << call.report.message;
        EXPECT_STREQ(call.report.identifier, "");
        EXPECT_STREQ(call.report.message, "");
        // The one block is the scratch copy in the probe's scale. The output matrix is not counted
        // as a block.
        EXPECT_EQ(call.report.blocksTaken, 1);
        EXPECT_EQ(call.report.blocksReleased, 1);
        EXPECT_EQ(call.report.blocksReclaimed, 0);
        TvValue* output = call.outputs[0];
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(tvShape(output)[0], 2);
        EXPECT_EQ(tvColumnCount(output), 3);
        EXPECT_EQ(tvIsComplex(output), complexity == 1);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(tvRealData(output)[i], 2.0 * (i + 1));
            if (complexity) {
                // For i = 0 this expects -0.0, which compares equal to the 0.0 that the module
                // computes.
                EXPECT_EQ(tvImagData(output)[i], -2.0 * i);
            }
        }
    }
}

TEST_F(ModuleCall, BlocksNotReleasedAreReclaimedAndCounted) {
    struct Case {
        int32_t taken, released;
    };
    // Nothing taken, all released, some left over and none released: the host has to reclaim 0, 0,
    // 3 and 10 blocks.
    for (Case c : {Case{0, 0}, Case{3, 3}, Case{5, 2}, Case{10, 0}}) {
        // Twice, so that the second round may get the memory the first dirtied.
        for (int round = 0; round < 2; ++round) {
            // The inputs are the blocks to take, the blocks to release and the bytes per block.
            // For {5, 2} the probe releases its first two blocks and returns with three still
            // held.
            ProbeCall call(probe, "blocks", {scalar(c.taken), scalar(c.released), scalar(4096)});
            // A block that is not zero-filled makes the probe raise probe:NotZeroFilled, which
            // arrives here as result 1.
            ASSERT_EQ(call.result, 0) << call.report.identifier << ": " << call.report.message;
            EXPECT_EQ(call.report.blocksTaken, c.taken);
            EXPECT_EQ(call.report.blocksReleased, c.released);
            EXPECT_EQ(call.report.blocksReclaimed, c.taken - c.released);
        }
    }
}

TEST_F(ModuleCall, RaiseReportsTheErrorDestroysOutputsAndReclaimsBlocks) {
    ProbeCall call(probe, "raise", {tvNewText("probe:Failure"), tvNewText("It failed.")}, 2);
    EXPECT_EQ(call.result, 1);
    EXPECT_STREQ(call.report.identifier, "probe:Failure");
    EXPECT_STREQ(call.report.message, "It failed.");
    // The probe had already stored a 2 x 2 matrix in slot 0 when it raised, so null here shows
    // that a filled slot is cleared.
    EXPECT_EQ(call.outputs[0], nullptr);
    EXPECT_EQ(call.outputs[1], nullptr);
    // The probe grabs 4 x 8, 1 x 8 and 0 x 8 bytes and releases only the second. The empty request
    // counts as a block too, which gives 3 taken, 1 released and 2 reclaimed.
    EXPECT_EQ(call.report.blocksTaken, 3);
    EXPECT_EQ(call.report.blocksReleased, 1);
    EXPECT_EQ(call.report.blocksReclaimed, 2);
}

TEST_F(ModuleCall, LongIdentifierAndMessageAreCutToTheReport) {
    // Both texts fit the probe's 2048-byte buffers, so they reach tvRaise whole and the cut to 255
    // and 1023 characters happens on the way into the report.
    const std::string identifier(600, 'i');
    const std::string message(1500, 'm');
    ProbeCall call(probe, "raise", {tvNewText(identifier.c_str()), tvNewText(message.c_str())});
    EXPECT_EQ(call.result, 1);
    EXPECT_EQ(std::string(call.report.identifier), identifier.substr(0, 255));
    EXPECT_EQ(std::string(call.report.message), message.substr(0, 1023));
}

TEST_F(ModuleCall, ScratchMemoryRequestsThatCannotBeMetRaiseOutOfMemory) {
    struct Case {
        int32_t count, size;
    };
    // INT32_MAX squared is about 4.6e18 bytes, far more than can be allocated. A negative count or
    // size must end in the same error, so the module never has to test for null.
    for (Case c : {Case{INT32_MAX, INT32_MAX}, Case{-1, 8}, Case{8, -1}}) {
        ProbeCall call(probe, "grab", {scalar(c.count), scalar(c.size)});
        EXPECT_EQ(call.result, 1) << c.count << " x " << c.size;
        EXPECT_STREQ(call.report.identifier, "tv:OutOfMemory");
        EXPECT_STREQ(call.report.message, "Out of memory.");
    }
    // Zero elements are no error: the request yields a block that is counted as taken and released
    // like any other.
    ProbeCall empty(probe, "grab", {scalar(0), scalar(8)});
    EXPECT_EQ(empty.result, 0);
    EXPECT_EQ(empty.report.blocksTaken, 1);
    EXPECT_EQ(empty.report.blocksReleased, 1);
}

TEST_F(ModuleCall, NewNumericWithBadArgumentsRaises) {
    // Inside a module a negative row count raises, whereas tvNewArray on the host side answers it
    // with null.
    ProbeCall call(probe, "new", {scalar(-1), scalar(2), scalar(0)});
    EXPECT_EQ(call.result, 1);
    EXPECT_STREQ(call.report.identifier, "tv:InvalidArgument");
    // An empty 0 x 0 matrix is valid and stays complex although it has no entries.
    ProbeCall good(probe, "new", {scalar(0), scalar(0), scalar(1)});
    ASSERT_EQ(good.result, 0);
    EXPECT_TRUE(tvIsComplex(good.outputs[0]));
}

TEST_F(ModuleCall, ForeignExceptionsAreReportedAsModuleFailures) {
    // The probe stores an output and grabs a block before it throws, so the null slot and the one
    // reclaimed block show that a foreign exception is cleaned up like a raise.
    ProbeCall standard(probe, "throw", {});
    EXPECT_EQ(standard.result, 1);
    EXPECT_STREQ(standard.report.identifier, "tv:ModuleFailure");
    EXPECT_STREQ(standard.report.message, "The module failed: probe failure");
    EXPECT_EQ(standard.outputs[0], nullptr);
    EXPECT_EQ(standard.report.blocksReclaimed, 1);

    // The thrown value is an int, which has no what() text, so only the identifier is checked.
    ProbeCall other(probe, "throwint", {});
    EXPECT_EQ(other.result, 1);
    EXPECT_STREQ(other.report.identifier, "tv:ModuleFailure");
}

TEST_F(ModuleCall, ZeroOutputsStillUseSlotZero) {
    TvValue* stale = scalar(7);  // the caller's; tvCall only clears the slot
    // Filled on purpose: the probe's store command raises probe:SlotNotCleared if it still finds a
    // value here.
    TvValue* outputs[1] = {stale};
    TvValue* inputs[1] = {tvNewText("store")};
    TvCallReport report;
    // The output count is 0, yet the array must have room for one pointer, since the module writes
    // slot 0 all the same.
    ASSERT_EQ(tvCall(probe, 0, outputs, 1, inputs, &report), 0) << report.message;
    ASSERT_NE(outputs[0], nullptr);
    // The probe stores the output count it was given.
    EXPECT_EQ(tvRealData(outputs[0])[0], 0.0);
    tvDestroy(outputs[0]);
    tvDestroy(inputs[0]);
    tvDestroy(stale);
}

TEST_F(ModuleCall, ReportMayBeNull) {
    TvValue* outputs[1] = {nullptr};
    TvValue* inputs[3] = {tvNewText("raise"), tvNewText("probe:Failure"), tvNewText("x")};
    // A raise has an identifier and a message to deliver. Without a report, the result 1 is all
    // that tells of it.
    EXPECT_EQ(tvCall(probe, 1, outputs, 3, inputs, nullptr), 1);
    EXPECT_EQ(outputs[0], nullptr);
    for (TvValue* input : inputs) tvDestroy(input);
}

TEST_F(ModuleCall, InvalidCallArgumentsAreRefused) {
    TvValue* outputs[1] = {nullptr};
    TvCallReport report;
    EXPECT_EQ(tvCall(nullptr, 1, outputs, 0, nullptr, &report), 1);
    EXPECT_STREQ(report.identifier, "tv:InvalidCall");
    // With no inputs the probe would still read inputs[0], so these calls have to be refused
    // before the module runs.
    EXPECT_EQ(tvCall(probe, 1, nullptr, 0, nullptr, &report), 1);
    EXPECT_EQ(tvCall(probe, -1, outputs, 0, nullptr, &report), 1);
    // Announces two inputs with no array behind them.
    EXPECT_EQ(tvCall(probe, 1, outputs, 2, nullptr, &report), 1);
}

// A null input, such as the null that tvNewArray returns for a size it
// refuses, is refused before the module runs (the probe would read it).
TEST_F(ModuleCall, NullInputsAreRefusedWithoutCallingTheModule) {
    struct Case {
        const char* name;
        int32_t nullPosition;
    };
    for (Case c : {Case{"first", 0}, Case{"middle", 2}, Case{"last", 3}}) {
        TvValue* refused = tvNewArray(TV_CLASS_DOUBLE, -1, 2, 0);
        ASSERT_EQ(refused, nullptr);
        // Position 0 replaces the command itself, so that case has to be caught before any text is
        // read.
        TvValue* inputs[4] = {tvNewText("scale"), scalar(1), scalar(2), scalar(3)};
        // Kept aside and put back after the call, so the loop at the end destroys all four values.
        TvValue* const displaced = inputs[c.nullPosition];
        inputs[c.nullPosition] = refused;
        TvValue* outputs[1] = {nullptr};
        TvCallReport report;
        EXPECT_EQ(tvCall(probe, 1, outputs, 4, inputs, &report), 1) << c.name;
        EXPECT_STREQ(report.identifier, "tv:InvalidCall") << c.name;
        // Positions count from 0, so the middle case expects "Input 2 is a null value."
        EXPECT_EQ(std::string(report.message),
                  "Input " + std::to_string(c.nullPosition) + " is a null value.")
            << c.name;
        EXPECT_EQ(report.blocksTaken, 0) << c.name;
        EXPECT_EQ(outputs[0], nullptr) << c.name;
        inputs[c.nullPosition] = displaced;
        for (TvValue* input : inputs) tvDestroy(input);
    }
}

TEST_F(ModuleCall, ParallelCallsKeepTheirOwnResultsAndAccounting) {
    constexpr int threadCount = 8;
    constexpr int callsPerThread = 50;
    // Each thread writes only its own counter, and the counters are read after the joins, so plain
    // ints need no lock. The vector has its full size before the first thread starts.
    std::vector<int> failures(threadCount, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([t, &failures] {
            for (int k = 0; k < callsPerThread; ++k) {
                // Differs for each call, since k stays below 1000: only thread 3 at k = 7 uses
                // 3007. A result mixed up between threads would not match.
                const double number = 1000.0 * t + k;
                bool good = true;
                switch (k % 3) {
                    case 0: {
                        ProbeCall call(probe, "scale", {scalar(number)});
                        // The && order matters: output() may be read only after a result of 0.
                        good = call.result == 0 && call.output() == 2.0 * number &&
                               call.report.blocksReclaimed == 0;
                        break;
                    }
                    case 1: {
                        // taken runs from 1 to 7 and released from 0 to taken. With t = 2 and k =
                        // 4 these are 7 and 6, which leaves one block to reclaim.
                        const int32_t taken = 1 + (t + k) % 7;
                        const int32_t released = (t + k) % (taken + 1);
                        ProbeCall call(probe, "blocks",
                                       {scalar(taken), scalar(released), scalar(64 * (t + 1))});
                        good = call.result == 0 && call.report.blocksTaken == taken &&
                               call.report.blocksReleased == released &&
                               call.report.blocksReclaimed == taken - released;
                        break;
                    }
                    default: {
                        const std::string identifier = "probe:T" + std::to_string(t);
                        const std::string message = std::to_string(number);
                        ProbeCall call(probe, "raise",
                                       {tvNewText(identifier.c_str()), tvNewText(message.c_str())});
                        // The identifier names the thread and the message the call, so text from
                        // another thread's report fails the comparison. The two reclaimed blocks
                        // are those that the raise command always leaves.
                        good = call.result == 1 && identifier == call.report.identifier &&
                               message == call.report.message && call.outputs[0] == nullptr &&
                               call.report.blocksReclaimed == 2;
                    }
                }
                if (!good) ++failures[t];
            }
        });
    }
    // Must come before the counters are read and before failures goes out of scope, as the threads
    // hold a reference to it.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < threadCount; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(ModuleLoading, RefusesMissingFilesAndLibrariesWithoutGateway) {
    EXPECT_EQ(tvLoadModule("/nonexistent/libnothing.so"), nullptr);
    EXPECT_NE(std::string(tvLoadError()).find("/nonexistent/libnothing.so"), std::string::npos);

    // This library exists but exports only notAGateway, so the error has to name the missing entry
    // point.
    EXPECT_EQ(tvLoadModule(NO_GATEWAY_MODULE_PATH), nullptr);
    EXPECT_NE(std::string(tvLoadError()).find("tvGateway"), std::string::npos);

    EXPECT_EQ(tvLoadModule(nullptr), nullptr);
    EXPECT_STRNE(tvLoadError(), "");

    // Comes after the failed loads on purpose: a successful load must clear the error text they
    // left.
    TvModule* module = tvLoadModule(PROBE_MODULE_PATH);
    ASSERT_NE(module, nullptr);
    EXPECT_STREQ(tvLoadError(), "");
    tvUnloadModule(module);
    tvUnloadModule(nullptr);
}

}  // namespace
