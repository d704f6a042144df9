# The Python packages live in the project's own environment $(VENV), made by $(BASE_PYTHON) (the
# first python3 on the PATH unless told otherwise); nothing is installed into that interpreter.
# The build, the tests and the demo run with the environment's python.
BASE_PYTHON ?= python3
VENV ?= $(CURDIR)/.venv
PYTHON := $(VENV)/bin/python
BUILD ?= build
JOBS ?= $(shell nproc)
export PYTHONPATH := $(CURDIR)/python$(if $(PYTHONPATH),:$(PYTHONPATH))

.PHONY: setup build test test-cpp test-py demo bench stress clean

setup:
	@BASE_PYTHON="$(BASE_PYTHON)" VENV="$(VENV)" bash scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE:FILEPATH=$(PYTHON)

# A build directory configured for another interpreter (one made before the environment existed)
# forgets what it found there and is pointed at the environment's python before it builds.
build: setup $(BUILD)/build.ninja
	@grep -qxF "Python_EXECUTABLE:FILEPATH=$(PYTHON)" $(BUILD)/CMakeCache.txt || \
		cmake -S . -B $(BUILD) -U "_Python*" -U "Python_*" -U "nanobind_*" -DPython_EXECUTABLE:FILEPATH=$(PYTHON)
	cmake --build $(BUILD) -j $(JOBS)

test-cpp: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

test-py: build
	$(PYTHON) -m pytest -q tests

test: test-cpp test-py

demo: build
	$(PYTHON) examples/demo.py

# The peers gdstk and KLayout are in the project's environment already (the tests read their
# files); shapely, which only the benchmarks compare against, joins it on the first bench run.
bench: build
	@$(PYTHON) -c "import gdstk, klayout.db, shapely" 2>/dev/null || \
		$(PYTHON) -m pip install -q gdstk klayout shapely
	$(PYTHON) bench/run.py

# By hand, not in CI: the boolean stress generator of the C++ suite with a million operations per
# family, then hostile layouts through DRC, placement and legalization for STRESS_SECONDS, each
# case in a process of its own under a time and memory limit (STRESS_SEED repeats a run).
STRESS_OPS ?= 1000000
STRESS_SECONDS ?= 600
STRESS_SEED ?=
stress: build
	ZOR_STRESS_OPS=$(STRESS_OPS) $(BUILD)/zor_core/zor_core_geo_boolean_stress_test
	$(PYTHON) scripts/stress_layout.py --seconds $(STRESS_SECONDS) $(if $(STRESS_SEED),--seed $(STRESS_SEED))

clean:
	rm -rf $(BUILD)

# ---- fuzzing: clang + libFuzzer, run by hand, not in CI -----------------------------------------
# CMake builds the targets (fuzz/*_fuzz.cpp, option ZOR_BUILD_FUZZ) in $(FUZZ_BUILD), with the
# core's own flags plus the sanitizers. New inputs go to $(FUZZ_BUILD)/<target>-corpus; the
# committed seeds in fuzz/corpus/ are only read.
FUZZ_TIME ?= 600
FUZZ_CXX ?= clang++
FUZZ_BUILD ?= $(BUILD)/fuzz
FUZZ_RUN := -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048

.PHONY: setup-fuzz fuzz-build fuzz-tf fuzz-gds fuzz-viz fuzz-drc
setup-fuzz:
	@bash scripts/setup.sh fuzz

$(FUZZ_BUILD)/build.ninja:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
		-DZOR_BUILD_FUZZ=ON -DZOR_BUILD_TESTS=OFF -DZOR_BUILD_PYTHON=OFF \
		-DCGAL_DO_NOT_WARN_ABOUT_CMAKE_BUILD_TYPE=TRUE

fuzz-build: setup-fuzz $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz-tf: fuzz-build
	@mkdir -p $(FUZZ_BUILD)/tf-corpus
	$(FUZZ_BUILD)/tf_fuzz $(FUZZ_RUN) $(FUZZ_BUILD)/tf-corpus fuzz/corpus/tf

# GDSII reading and conversion; the seeds in fuzz/corpus/gds are small files of every element kind.
fuzz-gds: fuzz-build
	@mkdir -p $(FUZZ_BUILD)/gds-corpus
	$(FUZZ_BUILD)/gds_fuzz $(FUZZ_RUN) -max_len=65536 $(FUZZ_BUILD)/gds-corpus fuzz/corpus/gds

# The searches behind the polygon-mode checks against plain references: outline distances through
# the edge trees, and the compaction of a shape list; the seeds in fuzz/corpus/drc hold one of each.
fuzz-drc: fuzz-build
	@mkdir -p $(FUZZ_BUILD)/drc-corpus
	$(FUZZ_BUILD)/drc_fuzz $(FUZZ_RUN) -max_len=8192 $(FUZZ_BUILD)/drc-corpus fuzz/corpus/drc

# The render configuration (the JSON reader with validation, the layer-expression parser, the
# height-expression parser, the TOML conversion) and the SVG-to-PNG road, FUZZ_TIME seconds each.
# A target with a fuzz/<target>.dict gets it as its dictionary.
FUZZ_VIZ_TARGETS := viz_json viz_expr viz_zexpr viz_toml viz_svg
fuzz-viz: fuzz-build
	@for t in $(FUZZ_VIZ_TARGETS); do \
		mkdir -p $(FUZZ_BUILD)/$$t-corpus; \
		dict=; [ -f fuzz/$$t.dict ] && dict=-dict=fuzz/$$t.dict; \
		$(FUZZ_BUILD)/$${t}_fuzz $(FUZZ_RUN) -max_len=65536 $$dict $(FUZZ_BUILD)/$$t-corpus fuzz/corpus/$$t || exit 1; \
	done
