/*
 * Takes a problem given as strided matrix views to a factor, either by the level-3 sign route or
 * by a call of the module. Caller tries the sign route first; when that is not wanted, does not
 * fit or gives up, the views are copied into host values kept between calls, and the module is
 * called with the domain, A, E and B. The factor goes to the caller's layout or stays a host
 * value. Both ways take the same lock where the BLAS is not known to be thread-safe. The C entry
 * points at the end make one Caller per call.
 */
#include "calls/caller.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "calls/blas_threads.h"
#include "common/gramchol_errors.h"
#include "level3/route_choice.h"
#include "level3/sign_route.h"

namespace calls {
namespace {

// A negative size would wrap to a huge count here, so invalidView checks the signs before it asks
// for the count.
size_t elementCount(int64_t rows, int64_t columns) {
    return static_cast<size_t>(rows) * static_cast<size_t>(columns);
}

bool aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % alignof(double) == 0; }

// Why a view cannot be read, or null when it can.
const char* invalidView(const GramcholMatrixView& m, const char** identifier) {
    *identifier = "tv:InvalidArgument";
    // The identifier is set ahead of each group of checks, so it matches whichever message is
    // returned. After a null return it still holds a text, which then means nothing.
    if (m.rows < 0 || m.columns < 0 || m.complex < 0 || m.complex > 1)
        return "Invalid size or complexity for a new matrix.";
    *identifier = "tv:InvalidCall";
    // An empty view passes whatever its pointers are, which is how an absent E with null data gets
    // through.
    if (elementCount(m.rows, m.columns) == 0) return nullptr;
    if (!m.real || (m.complex && !m.imag)) return "a matrix with elements has no data.";
    if (!aligned(m.real) || (m.complex && !aligned(m.imag)))
        return "the data of a matrix is not aligned to 8 bytes.";
    return nullptr;
}

ValueCall callLocked(TvModule* module, int32_t outputCount, TvValue* const* inputs,
                     int32_t inputCount, TvCallReport& report, bool threadSafe) {
    ValueCall call;
    // Room for max(outputCount, 1) values, on the stack for one.
    TvValue* single = nullptr;
    std::vector<TvValue*> several(outputCount > 1 ? static_cast<size_t>(outputCount) : 0, nullptr);
    // Slot 0 exists even when outputCount is 0, because outputs[0] is read below for any count.
    TvValue** outputs = outputCount > 1 ? several.data() : &single;
    {
        const auto lock = lockUnlessBlasIsThreadSafe(threadSafe);
        // The clock starts once the lock is held, so waiting for another thread's call is not
        // counted.
        const auto start = std::chrono::steady_clock::now();
        call.status = tvCall(module, outputCount, outputs, inputCount, inputs, &report);
        call.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (call.status == 0) call.output = outputs[0];
    // One value may sit in several slots and must be destroyed once, and not at all if it is the
    // one returned. With slots {a, b, a, b}, b is destroyed at i = 1, i = 2 is skipped as the
    // output, and i = 3 is skipped because it equals slot 1.
    for (int32_t i = 1; i < outputCount; ++i) {
        bool seen = outputs[i] == call.output;
        for (int32_t j = 1; j < i; ++j) seen |= outputs[j] == outputs[i];
        if (!seen) tvDestroy(outputs[i]);
    }
    return call;
}

// The elements of a view as the level-3 route takes them: column-major
// with leading dimension rows. A view already laid out so (real: unit row
// stride, column stride rows; complex: interleaved pairs so) is used in
// place; any other is copied into storage.
const double* realElements(const GramcholMatrixView& m, std::vector<double>& storage) {
    // The result points either into the caller's data or into storage, so both must outlive its
    // use.
    if (m.rowStride == 1 && m.columnStride == m.rows) return m.real;
    storage.resize(elementCount(m.rows, m.columns));
    size_t k = 0;
    // Running down the columns makes k equal i + j * rows. For a 2 x 3 view stored by rows
    // (rowStride 3, columnStride 1), element (1, 0) is read at 3 and lands at 1, and element (0,
    // 1) is read at 1 and lands at 2.
    for (int64_t j = 0; j < m.columns; ++j)
        for (int64_t i = 0; i < m.rows; ++i)
            storage[k++] = m.real[i * m.rowStride + j * m.columnStride];
    return storage.data();
}
const dcomplex* complexElements(const GramcholMatrixView& m, std::vector<dcomplex>& storage) {
    // Strides count doubles, not pairs: an interleaved matrix of 3 rows has rowStride 2 and
    // columnStride 6. Using it in place relies on dcomplex being a real double followed by an
    // imaginary one.
    if (m.complex && m.imag == m.real + 1 && m.rowStride == 2 && m.columnStride == 2 * m.rows)
        return reinterpret_cast<const dcomplex*>(m.real);
    storage.resize(elementCount(m.rows, m.columns));
    size_t k = 0;
    for (int64_t j = 0; j < m.columns; ++j)
        for (int64_t i = 0; i < m.rows; ++i) {
            const int64_t at = i * m.rowStride + j * m.columnStride;
            // A real view in a complex problem gets zero imaginary parts, so a real A can go with
            // a complex B.
            storage[k++] = dcomplex(m.real[at], m.complex ? m.imag[at] : 0.0);
        }
    return storage.data();
}

// The factor u (n x n, contiguous) into the caller's layout, signed zeros
// as +0.0.
void copyFactorOut(const double* u, int64_t n, const GramcholFactorView& to) {
    copyFromHost(u, nullptr, n, to);
}
// Has its own loop because u holds interleaved pairs, while copyFromHost reads the two parts from
// separate arrays.
void copyFactorOut(const dcomplex* u, int64_t n, const GramcholFactorView& to) {
    size_t k = 0;
    for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < n; ++i, ++k) {
            const int64_t at = i * to.rowStride + j * to.columnStride;
            to.real[at] = u[k].real() + 0.0;
            to.imag[at] = u[k].imag() + 0.0;
        }
}

// The same into a new host value; null when the host cannot make it.
TvValue* factorValue(const double* u, int32_t n) {
    TvValue* value = tvNewArray(TV_CLASS_DOUBLE, n, n, 0);
    // The new value is described as a factor view with strides 1 and n, the host's column layout,
    // so the same copy serves both destinations.
    if (value) copyFactorOut(u, n, {tvRealData(value), nullptr, 1, n});
    return value;
}
TvValue* factorValue(const dcomplex* u, int32_t n) {
    TvValue* value = tvNewArray(TV_CLASS_DOUBLE, n, n, 1);
    if (value) copyFactorOut(u, n, {tvRealData(value), tvImagData(value), 1, n});
    return value;
}

// The level-3 route on the views; true when it gave the factor, which goes
// to *value (a new host value) or else to problem.u.
template <typename T>
bool signRoute(const level3::Equation<T>& equation, const level3::RouteOptions& options,
               const GramcholProblem& problem, TvValue** value, bool threadSafe,
               GramcholRouteReport& report) {
    // The factor goes straight from the route into the caller's layout or
    // a new host value.
    const int32_t n = equation.n;
    // A null value pointer selects problem.u as the destination. Otherwise a host value that could
    // not be made is passed back to the route as false.
    const level3::FactorSink<T> deliver = [&](const T* u) {
        if (!value) {
            copyFactorOut(u, n, problem.u);
            return true;
        }
        *value = factorValue(u, n);
        return *value != nullptr;
    };
    level3::RouteResult result;
    {
        // This is the same mutex that callLocked takes, so a sign route on one thread and a module
        // call on another exclude each other too.
        const auto lock = lockUnlessBlasIsThreadSafe(threadSafe);
        result = level3::solveBySign(equation, deliver, options);
    }
    // Filled in before the outcome is tested, so that a route that gave up still shows its steps
    // and reason, and call() can add its time.
    report.signSteps = result.steps;
    report.signSeconds = result.seconds;
    report.signResidual = result.residual;
    std::snprintf(report.signOutcome, sizeof report.signOutcome, "%s",
                  result.solved ? "solved" : result.reason);
    if (!result.solved) return false;
    // Set only on success; until then the report keeps the Schur route that trySign put there.
    report.route = GRAMCHOL_ROUTE_SIGN;
    return true;
}

}  // namespace

void setReport(TvCallReport& report, const char* identifier, const char* message) {
    // Passing the texts through "%s" keeps a percent sign in them from being read as a format.
    std::snprintf(report.identifier, sizeof report.identifier, "%s", identifier);
    std::snprintf(report.message, sizeof report.message, "%s", message);
    report.blocksTaken = report.blocksReleased = report.blocksReclaimed = 0;
}

void copyToHost(const GramcholMatrixView& m, double* real, double* imag) {
    const bool complex = m.complex != 0;
    // Only views whose columns follow each other without gaps can be copied in one block.
    // Interleaved complex data has rowStride 2 and goes through the loop, which pulls the two
    // parts apart.
    if (m.rowStride == 1 && m.columnStride == m.rows) {
        const size_t bytes = elementCount(m.rows, m.columns) * sizeof(double);
        std::memcpy(real, m.real, bytes);
        if (complex) std::memcpy(imag, m.imag, bytes);
        return;
    }
    size_t k = 0;
    for (int64_t j = 0; j < m.columns; ++j) {
        for (int64_t i = 0; i < m.rows; ++i, ++k) {
            const int64_t at = i * m.rowStride + j * m.columnStride;
            real[k] = m.real[at];
            if (complex) imag[k] = m.imag[at];
        }
    }
}

// Adding +0.0 turns a negative zero into +0.0 and leaves every other value
// as it is.
void copyFromHost(const double* real, const double* imag, int64_t n, const GramcholFactorView& u) {
    size_t k = 0;
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t i = 0; i < n; ++i, ++k) {
            // The target strides are free, so a layout by rows works as well: with n = 3,
            // rowStride 3 and columnStride 1, element (2, 1) is read at k = 5 and written at 7.
            const int64_t at = i * u.rowStride + j * u.columnStride;
            // This depends on IEEE addition in the default rounding mode; a build with options
            // such as -ffast-math may drop it.
            u.real[at] = real[k] + 0.0;
            if (imag) u.imag[at] = imag[k] + 0.0;
        }
    }
}

bool routeFromName(const char* name, Route* route, TvCallReport& report) {
    // A std::string cannot be built from a null pointer, so null is replaced first. On refusal
    // *route keeps its old value.
    const std::string text = name ? name : "";
    if (text == "auto") {
        *route = Route::automatic;
    } else if (text == "schur") {
        *route = Route::schur;
    } else if (text == "sign") {
        *route = Route::sign;
    } else {
        setReport(report, ownErrors::invalidRoute.identifier,
                  "The route must be 'auto', 'schur' or 'sign'.");
        return false;
    }
    return true;
}

ValueCall callWithValues(TvModule* module, int32_t outputCount, TvValue* const* inputs,
                         int32_t inputCount, TvCallReport& report) {
    // Asks about the BLAS at every call, unlike Caller, which keeps the answer from its
    // construction.
    return callLocked(module, outputCount, inputs, inputCount, report,
                      gramcholBlasIsThreadSafe() != 0);
}

InputSlot::~InputSlot() { tvDestroy(value_); }

TvValue* InputSlot::hold(const GramcholMatrixView& m) {
    const bool complex = m.complex != 0;
    // A change of shape or complexity destroys the old value, so pointers obtained earlier from
    // this slot are no longer valid after it.
    if (!value_ || m.rows != rows_ || m.columns != columns_ || complex != complex_) {
        tvDestroy(value_);
        value_ = tvNewArray(TV_CLASS_DOUBLE, m.rows, m.columns, complex ? 1 : 0);
        rows_ = m.rows;
        columns_ = m.columns;
        complex_ = complex;
        // The new shape is already recorded, but value_ is null, so the next call allocates again
        // even for an equal view.
        if (!value_) return nullptr;
    }
    // An empty view may have null data, and memcpy must not be given null pointers even for zero
    // bytes.
    if (elementCount(m.rows, m.columns) > 0) copyToHost(m, tvRealData(value_), tvImagData(value_));
    return value_;
}

Caller::Caller(TvModule* module)
    : module_(module), blasThreadSafe_(gramcholBlasIsThreadSafe() != 0) {}

// Only the text needs destroying here: the slots free their own values, and domain_ merely points
// at a value owned elsewhere.
Caller::~Caller() { tvDestroy(text_); }

TvValue* Caller::textDomain(const char* domain, TvCallReport& report) {
    // The text stays owned by the Caller and is valid until another domain is asked for; a run of
    // problems with the same domain makes it once.
    if (!text_ || heldText_ != domain) {
        tvDestroy(text_);
        text_ = tvNewText(domain);
        heldText_ = text_ ? domain : "";
    }
    if (!text_) setReport(report, "tv:OutOfMemory", "the host cannot hold the domain text.");
    return text_;
}

bool Caller::solve(const char* domain, const GramcholProblem& problem, TvCallReport& report) {
    // When the sign route answers, neither the module nor report is touched.
    if (trySign(domain, problem, nullptr)) return true;
    TvValue* value = textDomain(domain, report);
    TvValue* output = value ? call(value, problem, report) : nullptr;
    const bool solved = output && copyFactor(output, problem, report);
    // The module's output is only an intermediate here: copyFactor has already moved its elements
    // to problem.u or refused it.
    tvDestroy(output);
    return solved;
}

TvValue* Caller::solveToValue(const char* domain, const GramcholProblem& problem,
                              TvCallReport& report) {
    TvValue* output = nullptr;
    // Either way the caller gets a value it must destroy: one made by factorValue here, or the
    // module's own output below.
    if (trySign(domain, problem, &output)) return output;
    TvValue* value = textDomain(domain, report);
    return value ? call(value, problem, report) : nullptr;
}

bool Caller::trySign(const char* domain, const GramcholProblem& p, TvValue** value) {
    // Reset before any early return, because call() adds signSeconds to its own time and would
    // otherwise count the previous call's route again.
    routeReport_ = GramcholRouteReport{};
    routeReport_.route = GRAMCHOL_ROUTE_SCHUR;
    routeReport_.signResidual = -1.0;
    if (route_ == Route::schur || !domain) return false;
    // Only a call that the module would take as it stands: anything else
    // goes to the module, which judges it with its own errors.
    const std::string text = domain;
    const char* identifier = nullptr;
    // The identifier is discarded: a bad view only makes this route step aside, and hold() finds
    // the same fault again and reports it.
    if ((text != "C" && text != "D") || invalidView(p.a, &identifier) ||
        invalidView(p.e, &identifier) || invalidView(p.b, &identifier))
        return false;
    const int32_t n = p.a.rows;
    const bool hasE = p.e.columns > 0;
    const bool complex = p.a.complex || p.b.complex || (hasE && p.e.complex);
    // E must be empty or n x n, and B needs n columns but may have any positive number of rows. A
    // 4 x 4 A with a 2 x 4 B and a 0 x 0 E is taken; a complex problem with an E goes to the
    // module.
    if (n == 0 || p.a.columns != n || p.b.columns != n || p.b.rows == 0 ||
        (hasE && (p.e.rows != n || p.e.columns != n)) || (complex && hasE))
        return false;
    // Without room for the factor the route is not started; if the module then solves the problem,
    // copyFactor reports the missing memory.
    if (!value && (!p.u.real || (complex && !p.u.imag))) return false;

    const level3::EquationKind kind{text == "C", hasE, complex};
    // gramcholBlasThreads gives 0 when no OpenBLAS is found, while the choices below need a count
    // of at least 1.
    const int threads = std::max<int32_t>(1, gramcholBlasThreads());
    level3::RouteOptions options;
    // Only the automatic route weighs the size and threads and limits the attempt; a route named
    // "sign" runs with the default options.
    if (route_ == Route::automatic) {
        if (!level3::automaticTriesSign(kind, n, threads)) return false;
        options.stopEarly = true;
        options.unknownCountSteps = level3::automaticUnknownCountSteps(kind, n, threads);
        // Captures by value, so the function stays usable wherever the options are copied.
        options.timeLimitAfterFirstStep = [kind, n, threads](double seconds) {
            return level3::automaticTimeLimit(kind, n, threads, seconds);
        };
    }
    bool solved = false;
    try {
        if (complex) {
            // The copies are declared before the equation because it only points into them, and
            // they must last until signRoute returns.
            std::vector<dcomplex> aCopy, bCopy;
            const level3::Equation<dcomplex> equation{kind.continuous, n,
                                                      p.b.rows,        complexElements(p.a, aCopy),
                                                      nullptr,         complexElements(p.b, bCopy)};
            solved = signRoute(equation, options, p, value, blasThreadSafe_, routeReport_);
        } else {
            std::vector<double> aCopy, eCopy, bCopy;
            const level3::Equation<double> equation{kind.continuous,
                                                    n,
                                                    p.b.rows,
                                                    realElements(p.a, aCopy),
                                                    hasE ? realElements(p.e, eCopy) : nullptr,
                                                    realElements(p.b, bCopy)};
            solved = signRoute(equation, options, p, value, blasThreadSafe_, routeReport_);
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory costs only this route: the false result sends solve and
        // solveToValue on to the module.
        std::snprintf(routeReport_.signOutcome, sizeof routeReport_.signOutcome, "out of memory");
        solved = false;
    }
    // A failed attempt leaves seconds_ alone; call() sets it from the module's time plus
    // signSeconds.
    if (solved) seconds_ = routeReport_.signSeconds;
    return solved;
}

// The positions follow the order of the values array in call().
const TvValue* Caller::input(int position) const {
    switch (position) {
        case 0:
            return domain_;
        case 1:
            return a_.value();
        case 2:
            return e_.value();
        case 3:
            return b_.value();
        default:
            return nullptr;
    }
}

TvValue* Caller::hold(InputSlot& slot, const GramcholMatrixView& m, const char* name,
                      TvCallReport& report) {
    const char* identifier = nullptr;
    // Checked before the slot is touched, since copying reads through the view's pointers and
    // strides.
    if (const char* reason = invalidView(m, &identifier)) {
        setReport(report, identifier, reason);
        return nullptr;
    }
    TvValue* value = slot.hold(m);
    if (!value) {
        char message[160];
        std::snprintf(message, sizeof message, "the host cannot allocate a %d x %d %s matrix (%s).",
                      m.rows, m.columns, m.complex ? "complex" : "real", name);
        setReport(report, "tv:OutOfMemory", message);
    }
    return value;
}

TvValue* Caller::call(TvValue* domain, const GramcholProblem& p, TvCallReport& report) {
    domain_ = domain;
    TvValue* values[4] = {domain, hold(a_, p.a, "A", report), nullptr, nullptr};
    // Stops at the first input that cannot be held, so report keeps that input's error and the
    // module is not called.
    if (!values[1] || !(values[2] = hold(e_, p.e, "E", report)) ||
        !(values[3] = hold(b_, p.b, "B", report)))
        return nullptr;
    const ValueCall result = callLocked(module_, 1, values, 4, report, blasThreadSafe_);
    // A call the level-3 route handed over took its time too.
    seconds_ = result.seconds + routeReport_.signSeconds;
    // A raised error has its report from tvCall; a return with no value has none, so one is
    // written here.
    if (result.status == 0 && !result.output)
        setReport(report, ownErrors::unexpectedResult.identifier, "the module returned no result");
    return result.output;
}

bool copyFactor(const TvValue* output, const GramcholProblem& p, TvCallReport& report) {
    const int32_t n = p.a.rows;
    const bool complex = p.a.complex || p.b.complex;
    // A real result for a complex problem is refused too, not widened, because the copy below
    // reads an imaginary part whenever A or B is complex.
    if (tvClassOf(output) != TV_CLASS_DOUBLE || tvShape(output)[0] != n ||
        tvColumnCount(output) != n || tvIsComplex(output) != complex) {
        setReport(report, ownErrors::unexpectedResult.identifier,
                  "the module returned a result of another shape or type than n x n");
        return false;
    }
    // An empty factor needs no memory, so this comes before the check of p.u.
    if (n == 0) return true;
    if (!p.u.real || (complex && !p.u.imag)) {
        setReport(report, "tv:InvalidCall", "the factor has no memory to go to.");
        return false;
    }
    // The null imaginary pointer for a real problem leaves p.u.imag unwritten.
    copyFromHost(tvRealData(output), complex ? tvImagData(output) : nullptr, n, p.u);
    return true;
}

}  // namespace calls

int32_t gramcholCall(TvModule* module, const char* domain, GramcholProblem* problem,
                     TvCallReport* report) {
    // The null last argument means that which route answered is not passed on.
    return gramcholCallRoute(module, domain, "auto", problem, report, nullptr);
}

int32_t gramcholCallRoute(TvModule* module, const char* domain, const char* route,
                          GramcholProblem* problem, TvCallReport* report,
                          GramcholRouteReport* routeReport) {
    // A missing module, domain or problem gives -1 with nothing written; otherwise the result is 0
    // for solved and 1 for refused or failed, and problem->outcome repeats it.
    if (!module || !domain || !problem) return -1;
    TvCallReport local;
    // The local report stands in for a null one, so the code below can write to it
    // unconditionally.
    TvCallReport& out = report ? *report : local;
    calls::Route chosen = calls::Route::automatic;
    // A null route name means automatic; an unknown one is refused before any Caller is made.
    if (route && !calls::routeFromName(route, &chosen, out)) {
        problem->outcome = 1;
        return 1;
    }
    // This Caller lives for one call, so its host values are not reused; a run of equal problems
    // saves allocations only by keeping a Caller.
    calls::Caller caller(module);
    caller.setRoute(chosen);
    const bool solved = caller.solve(domain, *problem, out);
    if (routeReport) *routeReport = caller.routeReport();
    problem->outcome = solved ? 0 : 1;
    return problem->outcome;
}
