#!/usr/bin/python3
"""The page contract's check on copies of the page's sources: as they are it passes; each drift
of one side from the contract (an EM_JS body, a type, the page object, the audio class, an
export list, an exported function, a caller in either script, the segment block) fails it, with
the file and what drifted named."""
import os
import shutil
import subprocess
import sys
import tempfile

CHECK, ROOT = sys.argv[1], sys.argv[2]

# (file, text as it is, text drifted, what the check must say)
DRIFTS = [
    ('platform/web/browser_platform.cpp',
     'Module.page.audio.extend(endFrame, HEAPU8', 'Module.page.audio.extend(HEAPU8',
     'js_audio_extend calls page.audio.extend with 1 arguments'),
    ('platform/web/browser_platform.cpp',
     '(int row, int column, int look)', '(int row, int column, double look)',
     'js_show_cursor is (int row, int column, double look) -> void'),
    ('platform/web/browser_platform.cpp',
     'EM_JS(void, js_clear_keys, (), { Module.page.keys.clear(); });',
     'EM_JS(void, js_clear_keys, (), { Module.page.keys.clear(); });\n'
     'EM_JS(void, js_flush_keys, (), { Module.page.keys.clear(); });',
     'EM_JS js_flush_keys is not in the contract'),
    ('platform/web/browser_platform.cpp',
     'EM_ASYNC_JS(void, js_wait_for_key', 'EM_JS(void, js_wait_for_key',
     'js_wait_for_key is () -> void, the contract says () -> async void'),
    ('platform/web/site/main.js', 'showCursor: (row, column, look) =>',
     'showCursorAt: (row, column, look) =>', 'the page object has no showCursor'),
    ('platform/web/site/main.js', 'take: () => queue.take(),', 'take: (n) => queue.take(n),',
     'page.keys.take takes 1 arguments; js_take_key passes 0'),
    ('platform/web/site/main.js', '    started() {', '    paused() {},\n    started() {',
     'page.paused is no call of the contract'),
    ('platform/web/site/audio.js', '  extend(endFrame, segments) {', '  extend(segments) {',
     'PageAudio.extend takes 1 arguments; js_audio_extend passes 2'),
    ('platform/web/site/main.js', 'module._keyclack_pc_key(address, modifiers)',
     'module._keyclack_pc_key(address)',
     '_keyclack_pc_key is called with 1 arguments'),
    ('platform/web/site/main.js', 'module.stackSave()', 'module.stackPointer()',
     'stackPointer is nothing the contract gives the script'),
    ('app/CMakeLists.txt', '-sEXPORTED_FUNCTIONS=_keyclack_run,_keyclack_pc_key',
     '-sEXPORTED_FUNCTIONS=_keyclack_run', 'EXPORTED_FUNCTIONS lacks _keyclack_pc_key'),
    ('platform/web/CMakeLists.txt', ' _keyclack_speaker_extend', '',
     'worklet_exports lacks _keyclack_speaker_extend'),
    ('platform/web/worklet_exports.cpp',
     'void keyclack_speaker_bell(Speaker* speaker, double frame)',
     'void keyclack_speaker_bell(Speaker* speaker, int frame)',
     'keyclack_speaker_bell is (Speaker* speaker, int frame) -> void'),
    ('platform/web/site/worklet.js', 'x.keyclack_speaker_begin(this.speaker, message.frame)',
     'x.keyclack_speaker_begin(this.speaker, message.frame, message.segments.byteLength)',
     'keyclack_speaker_begin is called with 3 arguments'),
    ('platform/web/segment_block.h', 'offsetof(ToneSegment, divisor) == 16',
     'offsetof(ToneSegment, divisor) == 20', 'the records lie as'),
]


def run(tree):
    return subprocess.run([sys.executable, CHECK, tree], capture_output=True, text=True)


failures = []
with tempfile.TemporaryDirectory() as tree:
    for folder in ('app', 'platform/web'):
        shutil.copytree(os.path.join(ROOT, folder), os.path.join(tree, folder))
    result = run(tree)
    if result.returncode != 0:
        failures.append('the sources as they are were refused:\n' + result.stderr)
    for path, text, drifted, said in DRIFTS:
        full = os.path.join(tree, path)
        with open(full, encoding='utf-8') as f:
            original = f.read()
        if text not in original:
            failures.append(f'{path} no longer holds {text!r}: the drift cannot be made')
            continue
        with open(full, 'w', encoding='utf-8') as f:
            f.write(original.replace(text, drifted, 1))
        result = run(tree)
        with open(full, 'w', encoding='utf-8') as f:
            f.write(original)
        if result.returncode == 0:
            failures.append(f'{path}: {drifted!r} passed the check')
        elif said not in result.stderr or (path + ':') not in result.stderr:
            failures.append(f'{path}: {drifted!r} was refused without "{said}" in {path}:\n'
                            + result.stderr)

for failure in failures:
    print('FAIL:', failure, file=sys.stderr)
if failures:
    sys.exit(1)
print(f'the page contract check refuses each of {len(DRIFTS)} drifts, naming the file')
