# Runs the enhanced-profile cases of detection_profile_test.cpp through profile_model.py: a quick
# check of table edits before a build.
import os, sys, re, json
HERE = os.path.dirname(os.path.abspath(__file__))
sys.argv=['x','enhanced','/dev/null']
exec(open(os.path.join(HERE, 'profile_model.py')).read().split("out = open(sys.argv[2]")[0])
src=open(os.path.join(HERE, '..', '..', 'tests', 'analyzer', 'detection_profile_test.cpp')).read()
def unc(s): return bytes(s,'utf-8').decode('unicode_escape').encode('latin-1').decode('utf-8')
bad=0
for m in re.finditer(r'\{((?:"(?:[^"\\]|\\.)*"\s*)+),\s*"(\w+)",\s*(true|false)\}', src):
    text=''.join(unc(x) for x in re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(1)))
    typ=m.group(2); caught=m.group(3)=='true'
    b,sc,f=analyze(text)
    if caught: ok = b and any(t==typ for t,c,v in f)
    else: ok = (not b) and not any(t==typ and c>=0.75 for t,c,v in f)
    if not ok: bad+=1; print('FAIL',caught,typ,repr(text)[:90],b,[(t,c) for t,c,v in f])
print("bad",bad)
