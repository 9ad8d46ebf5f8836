# veq: build, test, demo and benchmarks. Each target installs what it needs first.
JOBS ?= $(shell nproc)
BUILD := build
ASAN := build-asan
# The one optimised configuration: the programs users build are the ones the benchmarks time.
# -O3 with line tables only (file and line in every backtrace, no variable records: a quarter
# less compile time than full debug information); -O3 costs about 2% more compile time than -O2.
# No link-time optimisation: it lengthens every test link and made the crossed fits no faster
# (zuk2 on InstEval the same, zuk3 within the run-to-run noise of a tenth).
OPTFLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O3 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O3 -g1 -DNDEBUG"
# Paths below the work tree are hashed relative to it, so that clones and work trees share the cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: deps build test test-asan demo bench fuzz clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(OPTFLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The benchmark executables are compiled too (not run), so that a change of the kit's interfaces
# cannot leave `make bench` broken unnoticed.
test: build
	cmake -S . -B $(BUILD) $(OPTFLAGS) -DVEQ_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) test-asan

# The unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer (of the front end
# its logic library; its window layer is not built there).
test-asan: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DVEQ_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 >/dev/null
	cmake --build $(ASAN) -j $(JOBS) --target common_tests veq2_tests veq3_tests veq4_tests zuk2_tests zuk3_tests veqzuk_tests nokt_tests nokt2_tests wveq_core_tests
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS) -L unit --timeout 900

# The demo needs only the program and the data generator, not the test suites.
demo: deps
	cmake -S . -B $(BUILD) $(OPTFLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target veq2 veq3 veq4 zuk2 zuk3 veqzuk nokt nokt2 gendemo gendemo3 gendemo4
	bash examples/demo.sh $(BUILD)/bin

# The benchmarks time the programs of `make build`: the same folder and flags, with the benchmark
# executables added.
bench: deps
	@bash scripts/install-deps.sh bench
	cmake -S . -B $(BUILD) $(OPTFLAGS) -DVEQ_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	BENCH_QUICK=$(BENCH_QUICK) bash bench/run.sh $(BUILD)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DVEQ_FUZZ=ON >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	bash fuzz/run.sh build-fuzz

clean:
	rm -rf $(BUILD) $(ASAN) build-fuzz
