// Kernels of the engines' inner loops at the sizes of tau and the unit cross-products (2 to 20):
// the symmetric inverse, the positive-definiteness test and the dense products.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/linalg/matcheck.h"
#include "common/linalg/matrix.h"
#include "common/run/runinit.h"

namespace {

const std::vector<long> kSizes = {2, 3, 4, 6, 8, 10, 15, 20};

std::vector<double> randmat(int m, int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> z;
  std::vector<double> M(static_cast<size_t>(m) * n);
  for (double& x : M) x = z(gen);
  return M;
}

// A well-conditioned positive definite n x n matrix: X'X/n + I.
std::vector<double> spdmat(int n) {
  const auto X = randmat(n + 3, n, 7);
  std::vector<double> A(static_cast<size_t>(n) * n);
  veq::symcrossprod(n + 3, n, X.data(), X.data(), A.data());
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) A[i + j * n] /= n;
    A[i + i * n] += 1.0;
  }
  return A;
}

void setsize(benchmark::State& state, int n) { state.SetLabel(std::to_string(n) + "x" + std::to_string(n)); }

void BM_syminvdet(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto A = spdmat(n);
  std::vector<double> Ainv(n * n), work(std::max(3, n * (n + 1) / 2));
  for (auto _ : state) {
    benchmark::DoNotOptimize(veq::syminvdet(n, A.data(), Ainv.data(), work.data(), n, n));
    benchmark::ClobberMemory();
  }
  setsize(state, n);
}

void BM_posdefcheck(benchmark::State& state) {
  veq::initrun();
  const int n = static_cast<int>(state.range(0));
  const auto A = spdmat(n);
  double cond = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(veq::posdefcheck(n, A.data(), &cond, n));
    benchmark::ClobberMemory();
  }
  setsize(state, n);
}

// C = A*B, n x n times n x n.
void BM_matmulc(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto A = randmat(n, n, 1), B = randmat(n, n, 2);
  std::vector<double> C(n * n);
  for (auto _ : state) {
    veq::matmulc(n, n, n, A.data(), B.data(), C.data());
    benchmark::ClobberMemory();
  }
  state.counters["flops"] = benchmark::Counter(2.0 * n * n * n, benchmark::Counter::kIsIterationInvariantRate);
  setsize(state, n);
}

// C += A'*B, the accumulation of per-unit cross-products.
void BM_matmuladdatb(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto A = randmat(n, n, 3), B = randmat(n, n, 4);
  std::vector<double> C(n * n, 0.0);
  for (auto _ : state) {
    veq::matmuladdatb(n, n, n, A.data(), B.data(), C.data());
    benchmark::ClobberMemory();
  }
  state.counters["flops"] = benchmark::Counter(2.0 * n * n * n, benchmark::Counter::kIsIterationInvariantRate);
  setsize(state, n);
}

// C = A*B' with A strided inside a larger block.
void BM_matmulabt(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int lda = n + 5;
  const auto A = randmat(lda, n, 5), B = randmat(n, n, 6);
  std::vector<double> C(n * n);
  for (auto _ : state) {
    veq::matmulabt(n, n, n, A.data(), B.data(), C.data(), lda, n, n);
    benchmark::ClobberMemory();
  }
  state.counters["flops"] = benchmark::Counter(2.0 * n * n * n, benchmark::Counter::kIsIterationInvariantRate);
  setsize(state, n);
}

// C = X'X of an n-column design block of 2n cases (half the products of a general product).
void BM_symcrossprod(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int k = 2 * n;
  const auto X = randmat(k, n, 8);
  std::vector<double> C(n * n);
  for (auto _ : state) {
    veq::symcrossprod(k, n, X.data(), X.data(), C.data());
    benchmark::ClobberMemory();
  }
  setsize(state, n);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (long n : kSizes) b->Arg(n);
}

}  // namespace

BENCHMARK(BM_syminvdet)->Apply(sizes);
BENCHMARK(BM_posdefcheck)->Apply(sizes);
BENCHMARK(BM_matmulc)->Apply(sizes);
BENCHMARK(BM_matmuladdatb)->Apply(sizes);
BENCHMARK(BM_matmulabt)->Apply(sizes);
BENCHMARK(BM_symcrossprod)->Apply(sizes);

BENCHMARK_MAIN();
