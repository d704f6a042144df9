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

bench: build
	$(PYTHON) bench/run.py

clean:
	rm -rf $(BUILD)
