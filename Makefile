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

# ---- Fuzzing and sanitizers (each in a build folder of its own) ----------

.PHONY: fuzz fuzz-smoke test-asan test-tsan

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

ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
ASAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
TSAN_FLAGS := -fsanitize=thread -fno-omit-frame-pointer
# The suites with threads of their own: threads, playback, synthesiser, audio
# and the viewer's logic. The window suite (test_app_window) is left out by
# default: under ThreadSanitizer GLib's own worker pool, which it cannot see
# synchronise, reports races between GLib frames alone; name it to see them.
TSAN_SUITES ?= test_foundation test_playback synth_test audio_test test_app
# The accessibility bridge stays out (NO_AT_BRIDGE): what its D-Bus link keeps
# until exit is recorded with stacks cut short in libraries without frame
# pointers, so no suppression could name it without hiding ours.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1 \
    LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan-toolkit.supp:print_suppressions=0 \
    NO_AT_BRIDGE=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/scripts/tsan-toolkit.supp

# $(call sanitized_build,FOLDER,FLAGS): the programs, the data kit and the tests.
define sanitized_build
	@cmake -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    "-DCMAKE_C_FLAGS=$(2)" "-DCMAKE_CXX_FLAGS=$(2)" >/dev/null
	@ASAN_OPTIONS=detect_leaks=0 cmake --build $(1) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=0 cmake --build $(1) --target tests -j $(JOBS)
endef

# The whole suite under AddressSanitizer, LeakSanitizer and UBSan.
test-asan: bootstrap
	$(call sanitized_build,$(ASAN_BUILD),$(ASAN_FLAGS))
	@cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) --timeout 1200

# The threaded suites under ThreadSanitizer.
test-tsan: bootstrap
	$(call sanitized_build,$(TSAN_BUILD),$(TSAN_FLAGS))
	@cd $(TSAN_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) --timeout 1200 \
	    --no-tests=error -R "$$($(CURDIR)/scripts/suite-tests $(abspath $(TSAN_BUILD)) $(TSAN_SUITES))"
