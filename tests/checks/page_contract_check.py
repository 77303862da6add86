#!/usr/bin/python3
"""Checks every side of the page's C++/JavaScript contract against platform/web/page_contract.txt.

Fails, naming the file and line, where an EM_JS function or what its body calls, the page object,
the audio class, an export list in CMake, an exported function's C++ or a caller in the page's
script or the worklet's is not what the contract says. `page_contract_check.py ROOT` checks the
tree at ROOT instead of this one.
"""
import os
import re
import sys

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')
CONTRACT = 'platform/web/page_contract.txt'
problems = []


def read(path):
    with open(os.path.join(ROOT, path), encoding='utf-8') as f:
        return f.read()


def line_of(text, index):
    return text.count('\n', 0, index) + 1


def problem(path, line, message):
    problems.append(f'{path}:{line}: {message}')


def normal(declaration):
    """A C declaration's text with its spacing made one."""
    text = re.sub(r'\s*\*\s*', '* ', declaration.strip())
    text = re.sub(r'\s*,\s*', ', ', text)
    return re.sub(r'\s+', ' ', text).replace('* ,', '*,').strip()


def skipped(text, i):
    """The index past the string or line comment that starts at `i`; `i` where none does."""
    if text[i] in '\'"`':
        j = i + 1
        while j < len(text) and text[j] != text[i]:
            j += 2 if text[j] == '\\' else 1
        return j + 1
    if text.startswith('//', i):
        end = text.find('\n', i)
        return len(text) if end < 0 else end
    return i


def balanced(text, start):
    """The index just after the bracket that closes the one at `start`, past strings and comments."""
    pairs = {'(': ')', '[': ']', '{': '}'}
    stack = []
    i = start
    while i < len(text):
        if skipped(text, i) != i:
            i = skipped(text, i)
            continue
        c = text[i]
        if c in pairs:
            stack.append(pairs[c])
        elif stack and c == stack[-1]:
            stack.pop()
            if not stack:
                return i + 1
        i += 1
    raise ValueError(f'no closing bracket for the one at {start}')


def top_level_split(text):
    """`text` cut at its commas that lie outside brackets, strings and comments."""
    parts, depth, start, i = [], 0, 0, 0
    while i < len(text):
        if skipped(text, i) != i:
            i = skipped(text, i)
            continue
        c = text[i]
        if c in '([{':
            depth += 1
        elif c in ')]}':
            depth -= 1
        elif c == ',' and depth == 0:
            parts.append((start, text[start:i]))
            start = i + 1
        i += 1
    parts.append((start, text[start:]))
    return [(at, part) for at, part in parts if part.strip()]


def argument_count(text, open_paren):
    """How many arguments the call whose parenthesis is at `open_paren` passes."""
    inner = text[open_paren + 1:balanced(text, open_paren) - 1]
    return len(top_level_split(inner))


def strip_comments(text):
    return '\n'.join(re.sub(r'^\s*//.*$', '', line) for line in text.split('\n')).strip()


# --- The contract itself ---------------------------------------------------------------------
CALL = re.compile(r'^(\w+)\((.*)\) -> (async )?([^:]+?)(?:: (.+))?$')
contract = {'page': [], 'trainer': [], 'worklet': [], 'runtime': [], 'module': [], 'fields': {}}
audio_class = None
record_bytes = None
section = None
for number, line in enumerate(read(CONTRACT).split('\n'), 1):
    if not line.strip() or line.startswith('#'):
        continue
    header = re.match(r'^\[(\w+)\]', line)
    if header:
        section = header.group(1)
        continue
    words = line.split()
    if words[0] == 'audio-class':
        audio_class = (words[1], words[2])
    elif words[0] in ('runtime', 'module'):
        contract[words[0]] = words[1:]
    elif words[0] == 'record-bytes':
        record_bytes = int(words[1])
    elif words[0] == 'field':
        contract['fields'][words[1]] = int(words[2])
    elif CALL.match(line) and section in ('page', 'trainer', 'worklet'):
        name, params, is_async, result, target = CALL.match(line).groups()
        contract[section].append({'name': name, 'params': normal(params), 'async': bool(is_async),
                                  'result': normal(result), 'target': target, 'line': number})
    else:
        problem(CONTRACT, number, 'not a line of the contract')


def target_use(target):
    """`page.a.b(x, y)` as (('a', 'b'), 2); a property as (path, None); `-` as None."""
    if target == '-':
        return None
    match = re.match(r'^page((?:\.\w+)+)(\((.*)\))?$', target)
    if not match:
        return ('?', target)
    path = tuple(match.group(1)[1:].split('.'))
    if match.group(2) is None:
        return (path, None)
    return (path, len([a for a in match.group(3).split(',') if a.strip()]))


def describe(use):
    path, count = use
    return 'page.' + '.'.join(path) + ('' if count is None else f' with {count} arguments')


# --- The EM_JS functions and what their bodies call -------------------------------------------
PLATFORM = 'platform/web/browser_platform.cpp'
source = read(PLATFORM)
found = {}
for match in re.finditer(r'\b(EM_JS|EM_ASYNC_JS)\(', source):
    open_paren = match.end() - 1
    inner = source[open_paren + 1:balanced(source, open_paren) - 1]
    parts = top_level_split(inner)
    result, name = parts[0][1].strip(), parts[1][1].strip()
    params = parts[2][1].strip()
    body = inner[parts[3][0]:]
    uses = set()
    for use in re.finditer(r'Module\.page((?:\.\w+)+)(\s*\()?', body):
        path = tuple(use.group(1)[1:].split('.'))
        count = argument_count(body, use.end() - 1) if use.group(2) else None
        uses.add((path, count))
    found[name] = {'result': normal(result), 'params': normal(params[1:-1]),
                   'async': match.group(1) == 'EM_ASYNC_JS', 'uses': uses,
                   'line': line_of(source, match.start())}

for call in contract['page']:
    name = call['name']
    if name not in found:
        problem(PLATFORM, 1, f'no EM_JS {name}, which the contract declares ({CONTRACT}:{call["line"]})')
        continue
    have = found.pop(name)
    where = (PLATFORM, have['line'])
    if (have['params'], have['result'], have['async']) != (call['params'], call['result'], call['async']):
        problem(*where, f'{name} is ({have["params"]}) -> {"async " if have["async"] else ""}'
                f'{have["result"]}, the contract says ({call["params"]}) -> '
                f'{"async " if call["async"] else ""}{call["result"]}')
    wanted = target_use(call['target'])
    if wanted is not None and wanted[0] == '?':
        problem(CONTRACT, call['line'], f'not a call of the page: {call["target"]}')
        continue
    wanted_uses = set() if wanted is None else {wanted}
    if have['uses'] != wanted_uses:
        said = ', '.join(sorted(describe(u) for u in have['uses'])) or 'nothing of the page'
        problem(*where, f'{name} calls {said}; the contract says {call["target"]}')
for name, have in found.items():
    problem(PLATFORM, have['line'], f'EM_JS {name} is not in the contract ({CONTRACT})')


# --- The page object (main.js) and its audio (audio.js) ---------------------------------------
def object_members(text, open_brace):
    """The members of the object literal whose brace is at `open_brace`."""
    members = {}
    inner_start = open_brace + 1
    inner = text[inner_start:balanced(text, open_brace) - 1]
    for at, entry in top_level_split(inner):
        # Past the comments and spaces before the member.
        lead = re.match(r'(?:\s|//[^\n]*)*', entry).end()
        offset = inner_start + at + lead
        body = entry[lead:].strip()
        line = line_of(text, offset)
        nested = re.match(r'^(\w+)\s*:\s*\{', body)
        arrow = re.match(r'^(\w+)\s*:\s*(?:async\s*)?(?:\(([^)]*)\)|(\w+))\s*=>', body)
        method = re.match(r'^(?:async\s+)?(\w+)\s*\(([^)]*)\)\s*\{', body)
        if nested:
            start = offset + nested.end() - 1
            members[nested.group(1)] = ('object', object_members(text, start), line)
        elif arrow:
            params = arrow.group(2) if arrow.group(3) is None else arrow.group(3)
            members[arrow.group(1)] = ('function', len(top_level_split(params)), line)
        elif method:
            members[method.group(1)] = ('function', len(top_level_split(method.group(2))), line)
        elif re.match(r'^\w+$', body):
            members[body] = ('value', None, line)
        elif re.match(r'^(\w+)\s*:', body):
            members[re.match(r'^(\w+)', body).group(1)] = ('value', None, line)
    return members


def class_members(text, name):
    match = re.search(r'class\s+' + name + r'\b[^{]*\{', text)
    if not match:
        return None, {}, set()
    open_brace = match.end() - 1
    body_start = open_brace + 1
    body = text[body_start:balanced(text, open_brace) - 1]
    methods = {}
    for head in re.finditer(r'^[ \t]*(?:async\s+)?(\w+)\s*\(', body, re.M):
        if head.group(1) in ('if', 'for', 'while', 'switch', 'catch', 'function', 'return'):
            continue
        # A method is a member of the class itself, not a call or a block inside one.
        before = body[:head.start()]
        if before.count('{') - before.count('}') != 0:
            continue
        close = balanced(body, head.end() - 1)
        if not re.match(r'\s*\{', body[close:]):
            continue
        methods[head.group(1)] = (len(top_level_split(body[head.end():close - 1])),
                                  line_of(text, body_start + head.start()))
    properties = set(re.findall(r'this\.(\w+)\s*=[^=]', body))
    return line_of(text, match.start()), methods, properties


MAIN = 'platform/web/site/main.js'
main = read(MAIN)
page_match = re.search(r'const page = \{', main)
page = object_members(main, page_match.end() - 1) if page_match else {}
if not page_match:
    problem(MAIN, 1, 'no `const page = {` object, which the trainer calls (Module.page)')
audio_file = audio_class[1] if audio_class else 'platform/web/site/audio.js'
class_line, audio_methods, audio_properties = class_members(read(audio_file), audio_class[0])
if class_line is None:
    problem(audio_file, 1, f'no class {audio_class[0]}, which the contract names as page.audio')
if page_match and not re.search(r'\bconst audio = new ' + audio_class[0] + r'\(', main):
    problem(MAIN, line_of(main, page_match.start()),
            f'page.audio is to be the page\'s {audio_class[0]} (const audio = new {audio_class[0]}(...))')

declared_members = set()
for call in contract['page']:
    wanted = target_use(call['target'])
    if wanted is None or wanted[0] == '?':
        continue
    path, count = wanted
    declared_members.add(path[:2] if path[0] != 'audio' else path[:1])
    if path[0] == 'audio':
        if len(path) != 2:
            problem(CONTRACT, call['line'], f'page.audio has no member {".".join(path[1:])}')
        elif count is None:
            if path[1] not in audio_properties:
                problem(audio_file, class_line or 1,
                        f'{audio_class[0]} sets no this.{path[1]}, which {call["name"]} reads')
        elif path[1] not in audio_methods:
            problem(audio_file, class_line or 1,
                    f'{audio_class[0]} has no method {path[1]}, which {call["name"]} calls')
        elif audio_methods[path[1]][0] != count:
            problem(audio_file, audio_methods[path[1]][1],
                    f'{audio_class[0]}.{path[1]} takes {audio_methods[path[1]][0]} arguments; '
                    f'{call["name"]} passes {count}')
        if 'audio' not in page:
            problem(MAIN, 1, 'the page object has no audio')
        continue
    member = page.get(path[0])
    for part in path[1:]:
        member = member[1].get(part) if member and member[0] == 'object' else None
    if member is None:
        problem(MAIN, line_of(main, page_match.start()) if page_match else 1,
                f'the page object has no {".".join(path)}, which {call["name"]} calls')
    elif count is not None and (member[0] != 'function' or member[1] != count):
        takes = 'is no function' if member[0] != 'function' else f'takes {member[1]} arguments'
        problem(MAIN, member[2], f'page.{".".join(path)} {takes}; {call["name"]} passes {count}')

def undeclared(members, prefix):
    for name, (kind, value, line) in members.items():
        path = prefix + (name,)
        if kind == 'object':
            undeclared(value, path)
        elif path not in declared_members and path[:1] not in declared_members:
            problem(MAIN, line, f'page.{".".join(path)} is no call of the contract ({CONTRACT})')
undeclared(page, ())


# --- What the page's script calls in the trainer ---------------------------------------------
def cmake_list(path, pattern):
    text = read(path)
    match = re.search(pattern, text, re.S)
    if not match:
        return None, 1
    return [w.strip() for w in re.split(r'[,\s]+', match.group(1)) if w.strip()], line_of(text, match.start())


def check_list(path, found_names, line, wanted, what):
    if found_names is None:
        problem(path, 1, f'no {what}')
        return
    for name in sorted(set(wanted) - set(found_names)):
        problem(path, line, f'{what} lacks {name}, which the contract declares')
    for name in sorted(set(found_names) - set(wanted)):
        problem(path, line, f'{what} has {name}, which the contract does not declare')


def definitions(paths, names):
    """The C++ definitions of `names`: their parameters and result as written, where they are."""
    defined = {}
    for path in paths:
        text = read(path)
        for match in re.finditer(r'^(?:extern "C"\s+)?(?:EMSCRIPTEN_KEEPALIVE\s+)?([\w:]+\s*\**)\s*'
                                 r'\b(\w+)\(([^)]*)\)\s*\{', text, re.M):
            if match.group(2) in names:
                defined[match.group(2)] = (normal(match.group(3)), normal(match.group(1)), path,
                                           line_of(text, match.start()))
    return defined


def check_definitions(calls, defined, places):
    for call in calls:
        if call['name'] not in defined:
            problem(CONTRACT, call['line'], f'{call["name"]} is defined nowhere in {places}')
            continue
        params, result, path, line = defined[call['name']]
        if (params, result) != (call['params'], call['result']):
            problem(path, line, f'{call["name"]} is ({params}) -> {result}, the contract says '
                    f'({call["params"]}) -> {call["result"]}')


def check_callers(path, receivers, calls, own, passes_speaker):
    """Every use of the module in the script at `path` is declared, with the declared arguments;
    every declared call is used."""
    text = read(path)
    by_name = {c['name']: c for c in calls}
    used = set()
    pattern = r'\b(?:' + '|'.join(receivers) + r')\.(\w+)(\s*\()?'
    for use in re.finditer(pattern, text):
        name, called = use.group(1), use.group(2)
        line = line_of(text, use.start())
        bare = name[1:] if name.startswith('_') and name[1:] in by_name else name
        if bare in by_name:
            used.add(bare)
            if name.startswith('_') != (not passes_speaker):
                problem(path, line, f'{name}: the contract calls it {"_" if not passes_speaker else ""}{bare}')
            count = argument_count(text, use.end() - 1) if called else None
            wanted = len(top_level_split(by_name[bare]['params']))
            if count != wanted:
                problem(path, line, f'{name} is called with {count} arguments; the contract gives it {wanted}')
        elif name == 'ccall':
            target = re.match(r"\s*\(\s*'(\w+)'\s*,\s*'\w+'\s*,\s*\[([^\]]*)\]", text[use.end() - 1:])
            if not target or target.group(1) not in by_name:
                problem(path, line, 'ccall of a function the contract does not declare')
                continue
            used.add(target.group(1))
            used.add('ccall')
            types = len(top_level_split(target.group(2)))
            wanted = len(top_level_split(by_name[target.group(1)]['params']))
            if types != wanted:
                problem(path, line, f'ccall of {target.group(1)} gives {types} argument types; '
                        f'the contract gives it {wanted}')
        elif name in own:
            used.add(name)
        else:
            problem(path, line, f'{name} is nothing the contract gives the script ({CONTRACT})')
    for name in sorted((set(by_name) | set(own)) - used):
        problem(path, 1, f'{name} is declared in the contract but never used here')


APP = 'app/CMakeLists.txt'
names, line = cmake_list(APP, r'-sEXPORTED_FUNCTIONS=([\w,]+)')
check_list(APP, names, line, ['_' + c['name'] for c in contract['trainer']], 'EXPORTED_FUNCTIONS')
names, line = cmake_list(APP, r'-sEXPORTED_RUNTIME_METHODS=([\w,]+)')
check_list(APP, names, line, contract['runtime'], 'EXPORTED_RUNTIME_METHODS')
web_sources = ['app/web_main.cpp'] + sorted(
    'platform/web/' + f for f in os.listdir(os.path.join(ROOT, 'platform/web')) if f.endswith('.cpp'))
check_definitions(contract['trainer'], definitions(web_sources, {c['name'] for c in contract['trainer']}),
                  'app/ or platform/web/')
check_callers(MAIN, ['module'], contract['trainer'], contract['runtime'], passes_speaker=False)


# --- What the worklet's script calls in its renderer ------------------------------------------
WEB_CMAKE = 'platform/web/CMakeLists.txt'
names, line = cmake_list(WEB_CMAKE, r'set\(worklet_exports([^)]*)\)')
check_list(WEB_CMAKE, names, line, ['_' + c['name'] for c in contract['worklet']], 'worklet_exports')
EXPORTS = 'platform/web/worklet_exports.cpp'
check_definitions(contract['worklet'], definitions([EXPORTS], {c['name'] for c in contract['worklet']}),
                  EXPORTS)
check_callers('platform/web/site/worklet.js', ['x', r'this\.exports'], contract['worklet'],
              contract['module'], passes_speaker=True)


# --- The segment block -------------------------------------------------------------------------
BLOCK = 'platform/web/segment_block.h'
block = read(BLOCK)
size = re.search(r'kSegmentBytes = (\d+)', block)
if not size or int(size.group(1)) != record_bytes:
    problem(BLOCK, 1, f'the records are {size.group(1) if size else "not"} bytes; the contract says {record_bytes}')
offsets = {m.group(1): int(m.group(2)) for m in re.finditer(r'offsetof\(ToneSegment, (\w+)\) == (\d+)', block)}
if offsets != contract['fields']:
    problem(BLOCK, 1, f'the records lie as {offsets}; the contract says {contract["fields"]}')

for line in problems:
    print(line, file=sys.stderr)
if problems:
    sys.exit(1)
print('page contract: every side calls as platform/web/page_contract.txt says')
