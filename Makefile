# The two commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_BUILD_TYPE ?= RelWithDebInfo

.PHONY: all bootstrap configure build run test bench package format clean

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
