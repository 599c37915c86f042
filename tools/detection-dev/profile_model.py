# A model of the cheap pipeline (pattern layer, rule layer, thresholds) that reads the tables from
# the C++ sources and runs them with Python's "regex" module in place of RE2 (ASCII \b \d \s \w
# like RE2), so that a table change can be scored on a labelled corpus in seconds, without a build.
# It agrees row for row with corvane-scan on the standard profile; confirm any result with the
# real scanner before relying on it. model_validators.py mirrors entry_validators.cpp.
#
#   python3 profile_model.py standard|enhanced out.jsonl input.jsonl
import json, os, sys, re as stdre
import regex
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from model_validators import accepts

SRC = os.path.join(HERE, '..', '..', 'src', 'analyzer') + '/'
ENTRY = stdre.compile(r'\{\s*(?:(\d+),\s*\{)?\s*"([^"]+)",\s*"([^"]+)",\s*((?:R"re\(.*?\)re"\s*|"[^"]*"\s*|CORVANE_\w+(?:\(\s*CORVANE_\w+\s*\))?\s*)+),\s*([0-9.]+)(?:,\s*Validator::(\w+))?\}', stdre.S)
TOKEN = stdre.compile(r'R"re\((.*?)\)re"|"([^"]*)"|([A-Za-z_]\w*)(?:\(\s*(\w+)\s*\))?', stdre.S)
ENH = open(SRC + 'enhanced_tables.cpp').read()
# The enhanced tables' macros: name -> (parameter or None, body text).
MACROS = {}
for m in stdre.finditer(r'^#define (CORVANE_\w+)(?:\((\w+)\))?((?:[^\n]*\\\n)*[^\n]*)', ENH, stdre.M):
    MACROS[m.group(1)] = (m.group(2), m.group(3).replace('\\\n', ' '))
def source(expr, args=None):
    out = ''
    for m in TOKEN.finditer(expr):
        if m.group(1) is not None: out += m.group(1)
        elif m.group(2) is not None: out += m.group(2)
        else:
            name, arg = m.group(3), m.group(4)
            if args and name in args: out += args[name]; continue
            param, body = MACROS[name]
            bound = {param: source(arg, args)} if param else None
            out += source(body, bound)
    return out
def entries(text):
    res = []
    for m in ENTRY.finditer(text):
        res.append(dict(row=int(m.group(1)) if m.group(1) else None, type=m.group(2), desc=m.group(3),
                        src=source(m.group(4)), conf=float(m.group(5)), val=m.group(6)))
    return res
std = open(SRC + 'detector_tables.cpp').read()
std = std[:std.index('const RuleEntry& rule(size_t')]
i1 = std.index('kKvkkRules = {{'); i2 = std.index('kCorporateRules = {{')
patterns = entries(std[:i1]); rules = entries(std[i1:i2]) + entries(std[i2:])
assert len(patterns) == 14 and len(rules) == 17, (len(patterns), len(rules))
profile = sys.argv[1]
if profile == 'enhanced':
    enh = open(SRC + 'enhanced_tables.cpp').read()
    a = enh.index('kPatternChangeRows[]'); b = enh.index('kPatternAdditionRows[]')
    c = enh.index('kRuleChangeRows[]'); d = enh.index('kRuleAdditionRows[]')
    for e in entries(enh[a:b]): patterns[e['row']] = e
    patterns += entries(enh[b:c])
    for e in entries(enh[c:d]): rules[e['row']] = e
    rules += entries(enh[d:])
W = '[0-9A-Za-z_]'
def conv(s):
    s = s.replace(r'\b', '(?:(?<=%s)(?!%s)|(?<!%s)(?=%s))' % (W, W, W, W))
    s = s.replace(r'\d', '0-9' if False else r'\d')
    return s
def comp(src):
    WB = '(?:(?<=[0-9A-Za-z_])(?![0-9A-Za-z_])|(?<![0-9A-Za-z_])(?=[0-9A-Za-z_]))'
    inside = {'d': '0-9', 's': '\\t\\n\\f\\r ', 'w': '0-9A-Za-z_'}
    out = []; i = 0; cls = False
    while i < len(src):
        c = src[i]
        if c == '\\' and i + 1 < len(src):
            n = src[i+1]
            if n in inside:
                out.append(inside[n] if cls else '[' + inside[n] + ']')
            elif n == 'b' and not cls:
                out.append(WB)
            else:
                out.append(src[i:i+2])
            i += 2; continue
        if not cls and c == '[':
            cls = True; out.append(c); i += 1
            if i < len(src) and src[i] == '^': out.append('^'); i += 1
            if i < len(src) and src[i] == ']': out.append('\\]'); i += 1
            continue
        if cls and c == ']': cls = False
        if cls and c == '[': out.append('\\['); i += 1; continue
        out.append(c); i += 1
    return regex.compile(''.join(out), regex.V0)
FOLD = str.maketrans('çÇğĞıİöÖşŞüÜ', 'cCgGiIoOsSuU')
def tlower(t):
    return ''.join('ı' if ch == 'I' else 'i' if ch == 'İ' else (ch.lower() if len(ch.lower()) == 1 else ch) for ch in t)
for p in patterns: p['re'] = comp(p['src'])
for r in rules: r['re'] = comp(r['src']); r['fre'] = comp(r['src'].translate(FOLD))
def analyze(text):
    findings = []
    seen = set()
    for p in patterns:
        n = 0
        for m in p['re'].finditer(text):
            if m.end() == m.start(): continue
            if (m.start(), m.end()) in seen: continue
            if not accepts(p['val'], text, m.start(), m.end()): continue
            seen.add((m.start(), m.end())); findings.append((p['type'], p['conf'], m.group()))
    for f in findings:
        if f[1] >= 0.9: return True, 1.0, findings
    lower = tlower(text); folded = lower.translate(FOLD)
    rf = []
    for r in rules:
        m = r['re'].search(text)
        if not m or not m.group(): m = r['re'].search(lower)
        if not m or not m.group(): m = r['fre'].search(folded)
        if m and m.group(): rf.append((r['type'], r['conf'], m.group()))
    findings += rf
    if rf and max(f[1] for f in rf) >= 0.85: return True, max(f[1] for f in rf), findings
    s = max([f[1] for f in findings], default=0)
    return s >= 0.75, s, findings
out = open(sys.argv[2], 'w')
for line in open(sys.argv[3]):
    r = json.loads(line)
    b, s, f = analyze(r['text'])
    out.write(json.dumps({'id': r['id'], 'is_blocked': b, 'risk_score': s,
                          'findings': [{'type': t, 'confidence': c, 'masked_value': v[:40]} for t, c, v in f]}, ensure_ascii=False) + '\n')
