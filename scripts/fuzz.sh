#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (address and undefined-behaviour sanitizers) in build-fuzz/ (or
# $VELTO_FUZZ_BUILD), writes the seed corpora and fuzzes each target for a bounded time ($VELTO_FUZZ_SECONDS
# each, 45 by default): the kit decoder, the editor bridge's command channel, the reader of untrusted JSON, the
# import path of audio files, then the readers of Hydrogen drumkits and SFZ files.
# Exits non-zero on any finding; the crashing input is kept in the build folder's findings/ (kit),
# dispatch-findings/ (bridge), json-findings/ (JSON reader), import-findings/, hydrogen-findings/ or
# sfz-findings/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELTO_FUZZ_BUILD:-"$root/build-fuzz"}
seconds=${VELTO_FUZZ_SECONDS:-45}

bash "$root/scripts/deps.sh" clang-14 libclang-rt-14-dev libfuzzer-14-dev

export CCACHE_BASEDIR="$root"
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Seeds are rewritten each run; what the fuzzer adds to the working corpus is kept between runs.
rm -rf "$build/seeds"
"$build/velto_kit_seeds" "$build/seeds"
mkdir -p "$build/corpus" "$build/findings"

# A finding of one target does not keep the other from running; the script fails at the end.
failed=0

# The seeds are a few kilobytes; the length bound keeps mutations around their size.
"$build/velto_kit_fuzzer" "$build/corpus" "$build/seeds" "$root/fuzz/regressions" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=32768 -timeout=10 \
    -artifact_prefix="$build/findings/" -print_final_stats=1 || failed=1

# The bridge fuzzer keeps its processor's data in dispatch-data/ of its working folder (the build folder), where
# it writes the listed presets "Drums" and "Kit 2" at start; seeds name them by path.
seeds="$build/dispatch-seeds"
drums="$build/dispatch-data/Presets/Drums.veltokit"
rm -rf "$seeds"
mkdir -p "$seeds" "$build/dispatch-corpus" "$build/dispatch-findings"
seed() { printf '%s' "$2" >"$seeds/$1.json"; }
seed ready '{"type":"editorReady"}'
seed edit '[{"type":"beginPadEdit","draftId":"d1","index":0},{"type":"preview","draftId":"d1","source":"saved","action":"play","revision":0,"startFrame":0,"endFrame":0,"positionFrame":5},{"type":"savePadDraft","draftId":"d1","section":"configure","title":"Kick","note":60,"monophonic":true},{"type":"discardPadEdit","draftId":"d1"}]'
seed trim '[{"type":"beginPadEdit","draftId":"d2","index":1},{"type":"savePadDraft","draftId":"d2","section":"trim","trimStartFrame":10,"trimEndFrame":100},{"draftId":"d2","source":"saved","revision":0,"startFrame":0,"endFrame":100}]'
seed generate '[{"type":"beginPadEdit","draftId":"d3","index":2},{"type":"generatePreview","draftId":"d3","trackType":"SFX","prompt":"glass","seconds":3},{"type":"cancel"},{"type":"resume"}]'
seed queue '[{"type":"generate","index":1,"trackType":"Instrument","prompt":"kick","seconds":2,"seed":7,"variations":4,"destination":"layer"},{"type":"cancelJob","job":1},{"type":"useTake","index":1,"take":1},{"type":"addTakeAsLayer","index":1,"take":2},{"type":"addAllTakesAsRoundRobin","index":1},{"type":"discardListedTake","index":1,"take":3},{"type":"cancelAll"}]'
seed describe '[{"type":"newKitFromDescription","style":"Lo-fi","description":"dusty","confirmed":true,"rows":[{"role":"Kick","prompt":"kick","trackType":"Instrument","seconds":1,"checked":true},{"role":"Snare","prompt":"snare","trackType":"SFX","seconds":2,"checked":false},{"role":"","prompt":"","trackType":"Music","seconds":3,"checked":false},{"role":"","prompt":"","trackType":"Instrument","seconds":1,"checked":false},{"role":"","prompt":"","trackType":"Instrument","seconds":1,"checked":false},{"role":"","prompt":"","trackType":"Instrument","seconds":1,"checked":false},{"role":"","prompt":"","trackType":"Instrument","seconds":1,"checked":false},{"role":"Hat","prompt":"hat","trackType":"Instrument","seconds":1,"checked":true}]}]'
seed mix '[{"type":"mixStart","index":2,"control":"pan"},{"type":"mix","index":2,"control":"pan","value":-0.5},{"type":"mixEnd","index":2,"control":"pan"},{"type":"mix","index":7,"control":"mute","value":true},{"type":"gainStart"},{"type":"gain","value":-12}]'
seed learn '[{"type":"learn","index":3},{"type":"noteOn","note":60},{"type":"noteOff","note":60},{"type":"trigger","index":3},{"type":"mapNote","index":4,"note":70}]'
seed presets "[{\"type\":\"openPreset\",\"preset\":\"$drums\",\"confirmed\":true},{\"type\":\"newKit\",\"confirmed\":true},{\"type\":\"openPreset\"},{\"type\":\"savePreset\",\"title\":\"Kit\",\"description\":\"\",\"saveAs\":false}]"
seed tour '[{"type":"editorReady"},{"type":"tourAnalytics","event":"started","replay":true},{"type":"tourAnalytics","event":"completed","replay":false}]'
seed account '[{"type":"connect","key":"k","remember":false},{"type":"refreshCredits"},{"type":"disconnect"},{"type":"setKeepRejectedGenerations","keep":false},{"type":"refreshGenerationSettings"},{"type":"setAnalyticsEnabled","enabled":false}]'
seed services '[{"type":"checkForUpdates"},{"type":"setAutomaticUpdateChecks","enabled":false},{"type":"openUpdateDownload"},{"type":"openUpdateNotes"},{"type":"openStabilityPlatform"},{"type":"openDocumentation"},{"type":"openThirdPartyLicenses"},{"type":"openRejectedGenerationsFolder"}]'

(cd "$build" && "$build/velto_dispatch_fuzzer" "$build/dispatch-corpus" "$seeds" \
    -dict="$root/fuzz/dispatch.dict" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=4096 -timeout=10 \
    -artifact_prefix="$build/dispatch-findings/" -print_final_stats=1) || failed=1

# The JSON reader's seeds: answers of the two services, a helper message, and the corners of the grammar.
seeds="$build/json-seeds"
rm -rf "$seeds"
mkdir -p "$seeds" "$build/json-corpus" "$build/json-findings"
seed credits '{"credits":12.5,"other":[1,{"x":null}],"":true}'
seed id '{"id":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}'
seed update '{"update":{"version":"1.3.0","requirements":"Linux","downloadUrl":"https://downloads.tolvimar.example/velto-pads/velto-pads-1.3.0.pkg","releaseNotesUrl":"https://www.tolvimar.example/updates/#v1-3-0"}}'
seed message '{"kind":"message","view":1,"body":"{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"record\",\"params\":[\"alive\"],\"resultId\":2}}"}'
seed strings '["\"\\\/\b\f\n\r\t","\u0041\u00e9\ud83c\udfb9\u0007","glöckchen ✨ 🎹"]'
seed numbers '[0,-0,7,-2.5e-3,1E+2,0.1,2147483648,-9223372036854775808,18446744073709551617,4.9e-324,1.7976931348623157e308]'
seed nested ' [[{"a":[{"b":{}}],"c":[]}],true,false,null] '

# The length bound keeps mutations around the seeds' size; fuzz/json-regressions holds earlier findings.
"$build/velto_json_fuzzer" "$build/json-corpus" "$seeds" "$root/fuzz/json-regressions" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=4096 -timeout=10 \
    -artifact_prefix="$build/json-findings/" -print_final_stats=1 || failed=1

# The import path's seeds: short files of each format (the first byte picks the file name's extension), an MP3
# from lame when it is there; fuzz/import-regressions holds earlier findings.
seeds="$build/import-seeds"
rm -rf "$seeds"
mkdir -p "$build/import-corpus" "$build/import-findings" "$root/fuzz/import-regressions"
"$build/velto_import_seeds" "$seeds"
if command -v lame >/dev/null 2>&1; then
    tail -c +2 "$seeds/pcm16.wav" >"$build/import-mp3-source.wav"
    if lame --quiet -b 32 "$build/import-mp3-source.wav" "$build/import-seed.mp3"; then
        { printf '\004'; cat "$build/import-seed.mp3"; } >"$seeds/short.mp3"
    fi
fi
"$build/velto_import_fuzzer" "$build/import-corpus" "$seeds" "$root/fuzz/import-regressions" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=16384 -timeout=10 \
    -artifact_prefix="$build/import-findings/" -print_final_stats=1 || failed=1

# The kit readers' seeds: drumkit.xml of each format generation and archives holding one, and SFZ files with
# every header and directive; fuzz/hydrogen-regressions and fuzz/sfz-regressions hold earlier findings.
rm -rf "$build/hydrogen-seeds" "$build/sfz-seeds"
mkdir -p "$build/hydrogen-corpus" "$build/hydrogen-findings" "$build/sfz-corpus" "$build/sfz-findings" \
    "$root/fuzz/hydrogen-regressions" "$root/fuzz/sfz-regressions"
"$build/velto_foreign_kit_seeds" "$build/hydrogen-seeds" "$build/sfz-seeds"
for reader in hydrogen sfz; do
    "$build/velto_${reader}_fuzzer" "$build/$reader-corpus" "$build/$reader-seeds" "$root/fuzz/$reader-regressions" \
        -dict="$root/fuzz/foreign.dict" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=16384 -timeout=10 \
        -artifact_prefix="$build/$reader-findings/" -print_final_stats=1 || failed=1
done

exit "$failed"
