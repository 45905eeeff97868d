# The two commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_BUILD_TYPE ?= RelWithDebInfo

.PHONY: all bootstrap configure build run test test-stress bench package format clean

all: build

bootstrap:
	@scripts/bootstrap

# Configured once; afterwards the build itself re-runs CMake when a
# CMakeLists.txt changes.
configure: bootstrap
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja \
	    -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE) -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

# The programs and the data kit; tests and benchmarks are left to their targets.
build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/run-tovilane

test: build
	@cmake --build $(BUILD) --target tests -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The threaded suites 20 times in a row with every core busy (not part of test).
test-stress: build
	@cmake --build $(BUILD) --target tests -j $(JOBS)
	@STRESS_JOBS=$${STRESS_JOBS:-$(JOBS)} scripts/test-stress $(BUILD)

# The Debian package, $(BUILD)/tovilane_<version>_<arch>.deb.
package: build
	@cmake --build $(BUILD) --target package -j $(JOBS)

bench: build
	@cmake --build $(BUILD) --target benchmarks -j $(JOBS)
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done

format:
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i

clean:
	@rm -rf $(BUILD)

# ---- Fuzzing (in a build folder of its own) --------------------------------

.PHONY: fuzz fuzz-smoke

# libFuzzer targets for every reader of outside input (clang, ASan+UBSan).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
FUZZ_PARALLEL ?= 1
FUZZ_CC ?= clang-14
FUZZ_CXX ?= clang++-14
FUZZ_FLAGS := -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer

fuzz: bootstrap
	@scripts/bootstrap-fuzz
	@CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_BUILD) \
	    -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVI_FUZZ=ON \
	    "-DCMAKE_C_FLAGS=$(FUZZ_FLAGS)" "-DCMAKE_CXX_FLAGS=$(FUZZ_FLAGS)" \
	    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
	@ASAN_OPTIONS=detect_leaks=0 cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers kit

# Every target for FUZZ_SECONDS (FUZZ_PARALLEL at a time).
fuzz-smoke: fuzz
	@fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_PARALLEL)
