#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a short time over its seeds.
# Usage: bash .ci/fuzz.sh [seconds per target]   (default 30; FINVSORT_FUZZ_SECONDS works too)
# Needs: apt-get install -y clang libclang-rt-14-dev cmake
# The corpus each target grows is kept in build-fuzz/corpus/<target>/ and used again by the next
# run. An input that crashes a target, breaks one of its checks or hangs is kept in
# build-fuzz/crashes/<target>/; the script then fails after all targets ran.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-${FINVSORT_FUZZ_SECONDS:-30}}"
build=build-fuzz
echo "== fuzzing, ${seconds} s per target =="
cmake -S . -B "${build}" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFINVSORT_FUZZ=ON -DBUILD_TESTING=OFF -DFINVSORT_BENCH=OFF -DFINVSORT_WERROR=ON >/dev/null
cmake --build "${build}" -j"$(nproc)" >/dev/null

xml_seeds=(fuzz/seeds/xml tests/fixtures "examples/batch/Inkommet material")
if [[ -d ../shared/samples ]]; then
  xml_seeds+=(../shared/samples)
fi

failed=()
# run_target NAME DICTIONARY SEED...: each seed a folder of inputs or one input. libFuzzer writes
# new inputs into the first folder it is given, and takes a file among its arguments as the order to
# run inputs instead of fuzzing, so seed files are copied into the corpus first.
run_target() {
  local name="$1" dictionary="$2"
  shift 2
  local corpus="${build}/corpus/${name}" crashes="${build}/crashes/${name}" log="${build}/${name}.log"
  mkdir -p "${corpus}" "${crashes}"
  local folders=() seed
  for seed in "$@"; do
    if [[ -d "${seed}" ]]; then
      folders+=("${seed}")
    else
      cp "${seed}" "${corpus}/"
    fi
  done
  if ! "${build}/fuzz/${name}" -max_total_time="${seconds}" -timeout=10 -print_final_stats=1 \
    -dict="${dictionary}" -artifact_prefix="${crashes}/" "${corpus}" "${folders[@]}" \
    >"${log}" 2>&1; then
    failed+=("${name}")
    tail -n 40 "${log}"
  fi
  local runs
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "${log}")"
  echo "${name}: ${runs:-?} executions, corpus of $(find "${corpus}" -type f | wc -l) inputs"
}

run_target tag_scanner_fuzz fuzz/xml.dict "${xml_seeds[@]}"
run_target path_lookup_fuzz fuzz/xml.dict "${xml_seeds[@]}"
run_target split_source_fuzz fuzz/xml.dict "${xml_seeds[@]}"
run_target parameter_file_fuzz fuzz/parameter_file.dict fuzz/seeds/parameter_file examples/Param.txt
run_target name_template_fuzz fuzz/name_template.dict fuzz/seeds/name_template

if ((${#failed[@]} > 0)); then
  echo "fuzz.sh: findings in ${failed[*]}; the inputs are in ${build}/crashes/" >&2
  exit 1
fi
