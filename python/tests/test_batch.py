"""gramchol_many: many problems in one call, in order, with failures reported
per problem; on this machine's cores, on helper processes, on a BLAS that is
not thread-safe, and on a local Dask cluster."""
import os
import pathlib
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import gramchol
from gramchol import GramcholBatchError

from residual import RESIDUAL_THRESHOLD, scaled_residual


def stable_stack(rng, domain, k, n, complex_=False):
    G = rng.standard_normal((k, n, n))
    if complex_:
        G = (G + 1j * rng.standard_normal((k, n, n))) / np.sqrt(2)
    G *= 0.5 / np.sqrt(n)
    return G - 2 * np.eye(n) if domain == "C" else G


def rows(rng, k, p, n, complex_=False):
    B = rng.standard_normal((k, p, n))
    return B + 1j * rng.standard_normal((k, p, n)) if complex_ else B


def single_calls(domain, As, Es, Bs):
    """What gramchol() gives for each problem, with one BLAS thread as the batch has."""
    from threadpoolctl import threadpool_limits

    with threadpool_limits(1, user_api="blas"):
        return [gramchol.gramchol(domain, A, None if Es is None else Es[i], Bs[i])
                for i, A in enumerate(As)]


@pytest.mark.parametrize("domain", ["C", "D"])
@pytest.mark.parametrize("complex_", [False, True], ids=["real", "complex"])
@pytest.mark.parametrize("workers", [1, 4, None])
def test_a_stack_gives_the_single_calls_factors_in_order(domain, complex_, workers):
    rng = np.random.default_rng(3)
    k, n, p = 50, 12, 3
    As, Bs = stable_stack(rng, domain, k, n, complex_), rows(rng, k, p, n, complex_)
    Us = gramchol.gramchol_many(domain, As, Bs=Bs, workers=workers)
    assert isinstance(Us, np.ndarray) and Us.shape == (k, n, n)
    assert Us.dtype == (np.complex128 if complex_ else np.float64)
    expected = single_calls(domain, As, None, Bs)
    for i in range(k):
        assert np.array_equal(Us[i], expected[i]), i
    assert scaled_residual(domain, As[7], None, Bs[7], Us[7]) < RESIDUAL_THRESHOLD


def test_a_list_of_problems_of_every_kind():
    rng = np.random.default_rng(4)
    As, Es, Bs = [], [], []
    for i in range(30):
        n = 1 + (7 * i) % 25
        complex_ = i % 3 == 1
        with_e = i % 3 == 2
        A = stable_stack(rng, "D", 1, n, complex_)[0]
        E = None
        if with_e:
            E = np.eye(n) + 0.1 * rng.standard_normal((n, n)) / np.sqrt(n)
            A = A @ E  # the pencil's eigenvalues are those of the stable factor
        As.append(A.T if i % 4 == 0 else A)  # any memory layout
        Es.append(E)
        Bs.append(rows(rng, 1, 1 + i % 4, n, complex_)[0])
    Us = gramchol.gramchol_many("D", As, Es, Bs)
    assert isinstance(Us, list) and len(Us) == 30
    expected = single_calls("D", As, Es, Bs)
    for i, (U, V) in enumerate(zip(Us, expected)):
        assert U.dtype == V.dtype and np.array_equal(U, V), i


def test_failures_name_the_problem_and_the_error_and_keep_the_rest():
    rng = np.random.default_rng(5)
    k, n = 20, 6
    As, Bs = stable_stack(rng, "C", k, n), rows(rng, k, 2, n)
    As[3] = np.eye(n)  # unstable
    As[17, 0, 0] = np.nan
    with pytest.raises(GramcholBatchError) as caught:
        gramchol.gramchol_many("C", As, Bs=Bs, workers=3)
    error = caught.value
    assert isinstance(error, gramchol.GramcholError)
    indices = [f.index for f in error.failures]
    assert indices[0] == 3 and indices == sorted(indices)
    for failure in error.failures:
        with pytest.raises(gramchol.GramcholError) as single:
            gramchol.gramchol("C", As[failure.index], None, Bs[failure.index])
        assert type(failure.error) is type(single.value)
        assert (failure.error.identifier, failure.error.message) == (single.value.identifier,
                                                                     single.value.message)
    assert isinstance(error.failures[0].error, np.linalg.LinAlgError)
    assert f"{len(indices)} of {k} problems failed: problem 3: Quellor:foundation:gramchol4" in str(error)
    # The solved problems are there, the failed ones NaN.
    assert np.all(np.isnan(error.factors[3]))
    good = [i for i in range(k) if i not in indices]
    expected = single_calls("C", As[good], None, Bs[good])
    for i, U in zip(good, expected):
        assert np.array_equal(error.factors[i], U)
    # In a list, a failed problem's factor is None.
    with pytest.raises(GramcholBatchError) as caught:
        gramchol.gramchol_many("C", list(As[:5]), None, list(Bs[:5]))
    assert [f.index for f in caught.value.failures] == [3]
    assert caught.value.factors[3] is None and caught.value.factors[4] is not None


REFUSALS = [
    ("Bs missing", dict(Bs=None), TypeError, "Bs is required"),
    ("counts differ", dict(Bs=np.ones((2, 1, 2))), ValueError,
     "As, Es and Bs must hold as many problems as each other; got 3 A, no E and 2 B."),
    ("workers zero", dict(workers=0), ValueError, "workers must be a positive integer below 2**31; got 0."),
    # Counts that do not fit the native int32 are refused, not cut.
    ("workers 2**31", dict(workers=2**31), ValueError, "workers must be a positive integer below 2**31"),
    ("workers 2**32 + 1", dict(workers=2**32 + 1), ValueError, "workers must be a positive integer below"),
    ("workers True", dict(workers=True), ValueError, "workers must be a positive integer below"),
    ("text data", dict(As=[[["a"]]] * 3), TypeError, "problem 0: A must be numeric"),
]


@pytest.mark.parametrize("change,cls,message", [c[1:] for c in REFUSALS], ids=[c[0] for c in REFUSALS])
def test_refused_arguments(change, cls, message):
    arguments = dict(domain="C", As=np.stack([-np.eye(2)] * 3), Es=None, Bs=np.ones((3, 1, 2)), workers=None)
    arguments.update(change)
    with pytest.raises(cls) as caught:
        gramchol.gramchol_many(**arguments)
    assert isinstance(caught.value, gramchol.GramcholError)
    assert caught.value.message.startswith(message)


BAD_DOMAINS = [("lower case", "c"), ("empty", ""), ("two letters", "CD"), ("bytes", b"d"),
               ("with a NUL", "C\0"), ("None", None), ("a number", 1.0), ("a list of text", ["C"])]


@pytest.mark.parametrize("domain", [d[1] for d in BAD_DOMAINS], ids=[d[0] for d in BAD_DOMAINS])
def test_a_bad_domain_gets_the_single_calls_error(domain):
    A, B = -np.eye(2), np.ones((1, 2))
    with pytest.raises(gramchol.GramcholError) as single:
        gramchol.gramchol(domain, A, None, B)
    with pytest.raises(gramchol.GramcholError) as many:
        gramchol.gramchol_many(domain, np.stack([A] * 3), Bs=np.stack([B] * 3))
    assert type(many.value) is type(single.value)
    assert (many.value.identifier, many.value.message) == (single.value.identifier,
                                                           single.value.message)


def test_empty_batches():
    assert gramchol.gramchol_many("C", np.zeros((0, 3, 3)), Bs=np.zeros((0, 1, 3))).shape == (0, 3, 3)
    assert gramchol.gramchol_many("D", [], Bs=[]) == []


def test_batch_error_survives_pickling():
    import pickle
    error = GramcholBatchError([gramchol.BatchFailure(2, gramchol.GramcholLinAlgError("a:b", "c"))],
                               [None], 5)
    again = pickle.loads(pickle.dumps(error))
    assert str(again) == str(error) and again.failures[0].error.identifier == "a:b"


@pytest.fixture(scope="module")
def dask_client():
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, scheduler_port=0, timeout=60)
    client = distributed.Client(cluster, timeout=60)
    yield client
    client.close()
    cluster.close()


def test_a_dask_cluster_gives_the_same_factors_in_order(dask_client):
    rng = np.random.default_rng(6)
    k, n = 41, 8
    As, Bs = stable_stack(rng, "D", k, n), rows(rng, k, 2, n)
    As[9] = 2 * np.eye(n)  # unstable in discrete time
    local = pytest.raises(GramcholBatchError)
    with local as caught_here:
        gramchol.gramchol_many("D", As, Bs=Bs)
    with pytest.raises(GramcholBatchError) as caught:
        gramchol.gramchol_many("D", As, Bs=Bs, client=dask_client, chunk_size=5)
    assert [f.index for f in caught.value.failures] == [9]
    assert caught.value.failures[0].error.message == "A or (A,E) must have stable eigenvalues."
    ok = [i for i in range(k) if i != 9]
    assert np.array_equal(caught.value.factors[ok], caught_here.value.factors[ok])
    # A list, with the default chunks, and the workers' own thread count.
    Us = gramchol.gramchol_many("D", list(As[10:]), Bs=list(Bs[10:]), client=dask_client, workers=2)
    assert isinstance(Us, list) and len(Us) == k - 10
    for U, V in zip(Us, caught_here.value.factors[10:]):
        assert np.array_equal(U, V)


def test_large_batches_on_helper_processes_give_the_same_factors():
    # Helper processes alone solve every problem, and a batch large enough
    # for gramchol_many to choose them gives the same factors.
    # Row-major stacks, column-major and strided views, complex data and E,
    # and a failure among them.
    from gramchol import batch
    from gramchol.batch import BatchStatistics

    rng = np.random.default_rng(8)
    k, n = 8000, 7
    As = stable_stack(rng, "C", k, n)
    Bs = rows(rng, k, 2, n)
    As[123] = np.eye(n)
    where = BatchStatistics()
    factors, failures = batch._solve_here(b"C", As, None, Bs, 4, statistics=where,
                                          helpers_only=True)
    assert where.threads == 0 and 1 <= where.helpers <= 4 and where.solvedByHelpers == k
    assert [f.index for f in failures] == [123]
    assert np.array_equal(factors[:123], gramchol.gramchol_many("C", As[:123], Bs=Bs[:123],
                                                                 workers=1))
    with pytest.raises(GramcholBatchError) as caught:
        gramchol.gramchol_many("C", As, Bs=Bs, workers=4)
    assert [f.index for f in caught.value.failures] == [123]
    assert caught.value.failures[0].error.message == "A or (A,E) must have stable eigenvalues."
    good = [i for i in range(k) if i != 123]
    expected = single_calls("C", As[good], None, Bs[good])
    for i, U in zip(good, expected):
        assert np.array_equal(caught.value.factors[i], U), i

    wide = stable_stack(rng, "D", k, 2 * n, complex_=True)
    As = [np.asfortranarray(wide[i, :n, :n]) if i % 2 else wide[i, ::2, ::2]  # column-major, strided
          for i in range(k)]
    Es = [None] * k
    Bs = list(rows(rng, k, 3, n, complex_=True))
    Us = gramchol.gramchol_many("D", As, Es, Bs, workers=4)
    Vs = single_calls("D", As, Es, Bs)
    for i, (U, V) in enumerate(zip(Us, Vs)):
        assert np.array_equal(U, V), i


def test_an_unaligned_stack_gives_the_same_factors():
    rng = np.random.default_rng(12)
    As, Bs = stable_stack(rng, "C", 20, 5, True), rows(rng, 20, 2, 5, True)
    expected = gramchol.gramchol_many("C", As, Bs=Bs)
    shifted = [np.frombuffer(b"\0" + m.tobytes(), dtype=m.dtype, offset=1).reshape(m.shape)
               for m in (As, Bs)]
    assert not shifted[0].flags.aligned
    assert np.array_equal(gramchol.gramchol_many("C", shifted[0], Bs=shifted[1]), expected)


def test_a_lost_dask_worker_costs_no_chunk(tmp_path):
    # The first worker to start a chunk dies in the middle of the batch; its
    # chunk is solved again elsewhere and the call returns every factor.
    distributed = pytest.importorskip("distributed")
    flag = str(tmp_path / "killed")

    class KillOnFirstChunk(distributed.WorkerPlugin):
        def transition(self, key, start, finish, **kwargs):
            if finish == "executing" and "solve_chunk" in str(key):
                try:
                    os.close(os.open(flag, os.O_CREAT | os.O_EXCL))
                except FileExistsError:
                    return
                os._exit(1)

    rng = np.random.default_rng(14)
    k, n = 60, 8
    As, Bs = stable_stack(rng, "C", k, n), rows(rng, k, 2, n)
    expected = gramchol.gramchol_many("C", As, Bs=Bs)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, scheduler_port=0) as cluster, \
            distributed.Client(cluster) as client:
        client.register_worker_plugin(KillOnFirstChunk(), name="kill-on-first-chunk")
        Us = gramchol.gramchol_many("C", As, Bs=Bs, client=client, chunk_size=5)
    assert os.path.exists(flag), "no worker was killed"
    assert np.array_equal(Us, expected)


SERIAL_OPENBLAS = pathlib.Path("/usr/lib/x86_64-linux-gnu/openblas-serial")


@pytest.mark.skipif(not (SERIAL_OPENBLAS / "libblas.so.3").exists(),
                    reason="Debian's serial OpenBLAS (libopenblas0-serial) is not installed")
def test_batches_are_right_on_the_serial_openblas():
    # Threads calling the serial OpenBLAS at once returned wrong factors
    # (372 of these 3000) and hung on larger problems; the batch must not
    # use threads there.
    script = textwrap.dedent("""
        import ctypes
        import numpy as np
        import gramchol
        from gramchol._native import get_host
        from residual import scaled_residual

        calls = get_host().calls
        assert calls.gramcholBlasKind() == 1 and not calls.gramcholBlasIsThreadSafe()
        rng = np.random.default_rng(0)
        for k, n in ((3000, 50), (300, 200)):
            A = 0.5 * rng.standard_normal((k, n, n)) / np.sqrt(n) - 2 * np.eye(n)
            B = rng.standard_normal((k, 3, n))
            U = gramchol.gramchol_many("C", A, Bs=B)
            print(max(scaled_residual("C", A[i], None, B[i], U[i]) for i in range(k)))
            first = [gramchol.gramchol("C", A[i], None, B[i]) for i in range(20)]
            assert all(np.array_equal(U[i], first[i]) for i in range(20))
    """)
    tests = pathlib.Path(__file__).resolve().parent
    environment = dict(os.environ, LD_LIBRARY_PATH=str(SERIAL_OPENBLAS),
                       PYTHONPATH=os.pathsep.join([str(tests.parent), str(tests)]))
    finished = subprocess.run([sys.executable, "-c", script], env=environment,
                              capture_output=True, text=True, timeout=600)
    assert finished.returncode == 0, finished.stderr
    from residual import RESIDUAL_THRESHOLD
    worst = [float(line) for line in finished.stdout.split()]
    assert len(worst) == 2 and max(worst) < RESIDUAL_THRESHOLD, worst


def test_the_problems_of_a_killed_helper_are_solved_again(tmp_path, monkeypatch):
    # The helper that starts problem 1500 kills itself there (the helpers'
    # test hook), holding it and the rest of its chunk: every problem is
    # still solved, with the factor of a single call, and problem 1500,
    # unstable, fails with its own error and not as a lost helper's.
    from gramchol import batch
    from gramchol.batch import BatchStatistics

    rng = np.random.default_rng(11)
    k, n, killed_at = 3000, 10, 1500
    As = stable_stack(rng, "C", k, n)
    Bs = rows(rng, k, 3, n)
    As[killed_at] = -As[killed_at]
    claim = tmp_path / "killed"
    monkeypatch.setenv("GRAMCHOL_BATCH_TEST_KILL", f"{killed_at} {claim}")
    where = BatchStatistics()
    factors, failures = batch._solve_here(b"C", As, None, Bs, 3, statistics=where,
                                          helpers_only=True)
    monkeypatch.delenv("GRAMCHOL_BATCH_TEST_KILL")
    assert claim.exists(), "no helper was killed"
    assert 1 <= where.solvedAgain <= 256 and where.helpers >= 2
    assert [f.index for f in failures] == [killed_at]
    assert failures[0].error.message == "A or (A,E) must have stable eigenvalues."
    good = [i for i in range(k) if i != killed_at]
    expected = gramchol.gramchol_many("C", As[good], Bs=Bs[good], workers=1)
    assert np.array_equal(factors[good], expected)
