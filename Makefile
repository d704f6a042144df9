PYTHON ?= python3
BUILD ?= build
JOBS ?= $(shell nproc)
export PYTHONPATH := $(CURDIR)/python$(if $(PYTHONPATH),:$(PYTHONPATH))

.PHONY: setup build test test-cpp test-py demo bench clean

setup:
	@bash scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$$(command -v $(PYTHON))

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test-cpp: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

test-py: build
	$(PYTHON) -m pytest -q tests

test: test-cpp test-py

demo: build
	$(PYTHON) examples/demo.py

# The peers (gdstk, KLayout, shapely) live in a venv of their own beside the build, never in CI.
BENCH_VENV ?= $(BUILD)/bench-venv
bench: build
	@test -x $(BENCH_VENV)/bin/python || $(PYTHON) -m venv --system-site-packages $(BENCH_VENV)
	@$(BENCH_VENV)/bin/python -c "import gdstk, klayout.db, shapely" 2>/dev/null || \
		$(BENCH_VENV)/bin/python -m pip install -q gdstk klayout shapely
	$(BENCH_VENV)/bin/python bench/run.py

clean:
	rm -rf $(BUILD)

# ---- fuzzing: clang + libFuzzer, run by hand, not in CI -----------------------------------------
# New inputs go to $(BUILD)/fuzz/<target>-corpus; the committed seeds in fuzz/corpus/ are only read.
FUZZ_TIME ?= 600
FUZZ_CXX ?= clang++
FUZZ_FLAGS := -std=c++20 -O1 -g -ffp-contract=off -Izor_core/src \
	-fsanitize=fuzzer,address,undefined,float-divide-by-zero -fno-sanitize-recover=all
FUZZ_TF_SOURCES := fuzz/tf_fuzz.cpp $(wildcard zor_core/src/io/tech_file/*.cpp) \
	zor_core/src/io/tech_file_reader.cpp zor_core/src/io/errors.cpp zor_core/src/drc/rules.cpp \
	zor_core/src/drc/error.cpp zor_core/src/project/technology.cpp zor_core/src/project/style.cpp \
	zor_core/src/project/report.cpp zor_core/src/project/table.cpp zor_core/src/text.cpp

.PHONY: fuzz-tf
.PHONY: setup-fuzz
setup-fuzz:
	@bash scripts/setup.sh fuzz

$(BUILD)/fuzz/tf_fuzz: $(FUZZ_TF_SOURCES) $(shell find zor_core/src -name '*.hpp')
	@mkdir -p $(dir $@)
	$(FUZZ_CXX) $(FUZZ_FLAGS) -o $@ $(FUZZ_TF_SOURCES) $$(pkg-config --libs icu-uc)

fuzz-tf: setup-fuzz $(BUILD)/fuzz/tf_fuzz
	@mkdir -p $(BUILD)/fuzz/tf-corpus
	$(BUILD)/fuzz/tf_fuzz -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 \
		$(BUILD)/fuzz/tf-corpus fuzz/corpus/tf

# GDSII reading and conversion; the seeds in fuzz/corpus/gds are small files of every element kind.
FUZZ_GDS_SOURCES := fuzz/gds_fuzz.cpp $(shell find zor_core/src -name '*.cpp')

.PHONY: fuzz-gds
$(BUILD)/fuzz/gds_fuzz: $(FUZZ_GDS_SOURCES) $(shell find zor_core/src -name '*.hpp')
	@mkdir -p $(dir $@)
	$(FUZZ_CXX) $(FUZZ_FLAGS) -isystem /usr/include/polyclipping -o $@ $(FUZZ_GDS_SOURCES) \
		-lpolyclipping -lgmp $$(pkg-config --libs icu-uc)

fuzz-gds: setup-fuzz $(BUILD)/fuzz/gds_fuzz
	@mkdir -p $(BUILD)/fuzz/gds-corpus
	$(BUILD)/fuzz/gds_fuzz -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 \
		-max_len=65536 $(BUILD)/fuzz/gds-corpus fuzz/corpus/gds

# Render configuration: the JSON reader with validation, the layer-expression parser and the
# height-expression parser; FUZZ_TIME seconds each.
FUZZ_VIZ_SOURCES := zor_viz/src/config/json_reader.cpp zor_viz/src/config/read.cpp \
	zor_viz/src/config/validate.cpp zor_viz/src/expr.cpp zor_viz/src/zexpr.cpp zor_viz/src/error.cpp \
	zor_core/src/text.cpp zor_core/src/geo/error.cpp
FUZZ_VIZ_TARGETS := viz_json viz_expr viz_zexpr

.PHONY: fuzz-viz
$(BUILD)/fuzz/viz_%_fuzz: fuzz/viz_%_fuzz.cpp $(FUZZ_VIZ_SOURCES) $(shell find zor_viz/src zor_core/src -name '*.hpp')
	@mkdir -p $(dir $@)
	$(FUZZ_CXX) $(FUZZ_FLAGS) -Izor_viz/src -o $@ $< $(FUZZ_VIZ_SOURCES)

fuzz-viz: setup-fuzz $(foreach t,$(FUZZ_VIZ_TARGETS),$(BUILD)/fuzz/$(t)_fuzz)
	@for t in $(FUZZ_VIZ_TARGETS); do \
		mkdir -p $(BUILD)/fuzz/$$t-corpus; \
		$(BUILD)/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 \
			-max_len=65536 $(BUILD)/fuzz/$$t-corpus fuzz/corpus/$$t || exit 1; \
	done
