# Front door for building Vantile. Every target installs what is missing first.
#   make run               build and start the browser
#   make test              build and run every test: offscreen, under Xvfb with
#                          openbox, and the black-box suite (one X server each)
#   make test SANITIZE=1   the same under AddressSanitizer + UBSan
#   make test SANITIZE=thread  the same under ThreadSanitizer
#   make bench             build and run the benchmarks
#   make package           build the Debian package (build/vantile_*.deb) and run lintian on it
#   make lint              clang-tidy over the sources (.clang-tidy), no finding allowed
#   make clean             remove the build folders

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-sanitize
CMAKE_FLAGS += -DVANTILE_SANITIZE=ON -DVANTILE_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
else ifeq ($(SANITIZE),thread)
BUILD_DIR ?= build-tsan
CMAKE_FLAGS += -DVANTILE_SANITIZE_THREAD=ON -DVANTILE_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
# GCC 12's ThreadSanitizer now and then cannot map the shadow of a randomly
# placed mapping on recent kernels; without address randomisation it can.
TEST_WRAP = setarch $(shell uname -m) -R
else
BUILD_DIR ?= build
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif

FUZZ_SECONDS ?= 60
FUZZ_DIR ?= build-fuzz

.PHONY: all deps configure build run test bench lint package fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G "Unix Makefiles" $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/vantile

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  TSAN_OPTIONS="suppressions=$(CURDIR)/scripts/tsan.supp second_deadlock_stack=1 die_after_fork=0" \
	  $(TEST_WRAP) ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do [ -f "$$b" ] && [ -x "$$b" ] || continue; \
	  case "$$b" in *_in_process|*_launch) continue;; esac; \
	  echo "== $$b"; QT_QPA_PLATFORM=offscreen $$b || exit 1; done

# The .deb from the install rules (cmake/Package.cmake); lintian must report no error.
package: build
	@scripts/install-deps package
	@cd $(BUILD_DIR) && rm -f vantile_*.deb && cpack --config CPackConfig.cmake
	@lintian --fail-on error $(BUILD_DIR)/vantile_*.deb
	@echo "package: $$(ls $(BUILD_DIR)/vantile_*.deb)"

# Needs the build: its compile_commands.json and the generated headers. The
# normal build compiles fuzz/ too (with a replaying main), so it is linted here.
LINT_SOURCES = '$(CURDIR)/(forms|pictures|decoding|system|app|thumbs|viewer|favorites|about|tests|bench|fuzz)/.*\.cpp$$'
lint: build
	@scripts/install-deps lint
	@tidy=clang-tidy; command -v clang-tidy-22 >/dev/null && tidy=clang-tidy-22; \
	  run-$$tidy -clang-tidy-binary $$tidy -p $(BUILD_DIR) -quiet -j $(JOBS) $(LINT_SOURCES) > $(BUILD_DIR)/lint.log 2>&1 \
	  || { grep -E 'warning:|error:' $(BUILD_DIR)/lint.log | sort -u; echo "lint: findings above (full output in $(BUILD_DIR)/lint.log)"; exit 1; }
	@echo "lint: no findings"

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS
# (make fuzz FUZZ_SECONDS=600). Crashes are written to $(FUZZ_DIR)/crashes/.
fuzz:
	@scripts/install-deps fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G "Unix Makefiles" -DVANTILE_FUZZ=ON \
	  -DVANTILE_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	@mkdir -p $(FUZZ_DIR)/crashes
	@set -e; for f in $(FUZZ_DIR)/fuzz/fuzz_*; do \
	  [ -f $$f ] && [ -x $$f ] || continue; \
	  name=$$(basename $$f); mkdir -p $(FUZZ_DIR)/corpus/$$name; \
	  echo "== $$name for $(FUZZ_SECONDS) s"; \
	  QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 $$f $(FUZZ_DIR)/corpus/$$name \
	    -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/crashes/$$name- ; \
	done

clean:
	rm -rf build build-sanitize build-tsan build-fuzz
