# The validators of entry_validators.cpp, for profile_model.py; keep the two in step.
import re
def digits(s): return ''.join(c for c in s if c.isdigit() and c in '0123456789')
def tc(d):
    if len(d)!=11 or d[0]=='0': return False
    x=[int(c) for c in d]
    a=7*(x[0]+x[2]+x[4]+x[6]+x[8])-(x[1]+x[3]+x[5]+x[7])
    # C++ truncating remainder
    r = a % 10 if a >= 0 else -((-a) % 10)
    if r != x[9]: return False
    return sum(x[:10])%10==x[10]
def luhn(d):
    par=len(d)%2; s=0
    for i,c in enumerate(d):
        v=int(c)
        if i%2==par:
            v*=2
            if v>9: v-=9
        s+=v
    return s%10==0
TEST=set("4242424242424242 4000056655665556 4111111111111111 4012888888881881 4000000000000002 4000000000009995 5555555555554444 5200828282828210 5105105105105100 2223003122003222 378282246310005 371449635398431 6011111111111117 6011000990139424 3530111333300000 3566002020360505".split())
def inrun(t,s,e): return (s>0 and t[s-1] in '0123456789') or (e<len(t) and t[e] in '0123456789')
def dummy(nat): tail=nat[-7:]; return all(c==tail[0] for c in tail)
def mobile(t,s,e):
    if inrun(t,s,e): return False
    d=digits(t[s:e])
    if len(d)<10: return False
    n=d[-10:]; return n[0]=='5' and not dummy(n)
def foreign(t,s,e):
    if inrun(t,s,e): return False
    d=digits(t[s:e])
    if d.startswith('90') and len(d)==12: return d[2]=='5' and not dummy(d[2:])
    return True
ROLES=set("""info bilgi iletisim contact kvkk kvkkbasvuru kvk dpo privacy gizlilik destek support help yardim basin press media medya pr kariyer careers jobs ik hr insankaynaklari satinalma procurement purchasing satis sales muhasebe finance finans fatura billing invoice noreply no-reply donotreply do-not-reply admin webmaster postmaster hostmaster abuse security guvenlik musterihizmetleri customerservice hello office ofis hukuk legal operasyon operations test demo user ornek sample notifications""".split())
def reserved(dom):
    for d in ["example.com","example.org","example.net","test.com"]:
        if dom==d or (dom.endswith(d) and dom[len(dom)-len(d)-1]=='.'): return True
    for tld in [".example",".test",".invalid",".localhost",".local"]:
        if dom.endswith(tld): return True
    return dom.endswith(".kep.tr") or dom=="kep.tr"
def personal(a):
    at=a.rfind('@')
    if at<0: return False
    local=a[:at].lower(); dom=a[at+1:].lower()
    if reserved(dom): return False
    local=re.split(r'[.+_]',local)[0]
    local=local.rstrip('0123456789')
    if local.endswith('-bot') or local.endswith('bot-'): return False
    return local not in ROLES
def trim(v): return v.strip(' \t"\'`,;')
def assigned(m):
    i=min([x for x in (m.find(':'),m.find('=')) if x>=0],default=-1)
    if i>=0: return trim(m[i+1:])
    j=max(m.rfind(' '),m.rfind('\t'))
    return trim(m if j<0 else m[j+1:])
def placeholder(raw):
    v=trim(raw)
    if not v: return True
    l=v.lower()
    for lead in ["${","{{","<","$(","%","[","(","env(","!vault","vault:","secret:","process.env","os.environ","os.getenv","getenv","config[","settings.","your_","your-","my_","env."]:
        if l.startswith(lead): return True
    if v[0]=='$' and len(v)>1 and (v[1].isupper() and v[1].isascii() or v[1]=='_'): return True
    for mark in ["redacted","***","xxx","...","changeme","change_me","placeholder","example","secretkeyref","valuefrom"]:
        if mark in l: return True
    if l in "password passw0rd parola sifre secret mypassword yourpassword user:password null none undefined todo test string pass 1234 12345678 admin dummy sample sifreniz parolaniz token str bytes int secretstr optional[str]".split(): return True
    return all(c==v[0] for c in v)
def generated(v):
    if len(v.encode())<12: return False
    letter=any(('a'<=c<='z') or ('A'<=c<='Z') for c in v)
    other=any(not(('a'<=c<='z') or ('A'<=c<='Z')) and c not in '_-.' for c in v)
    return letter and other
def creds(m):
    l=m.lower()
    for key in ["password=","pwd="]:
        i=l.find(key)
        if i<0: continue
        v=m[i+len(key):]; v=re.split('[;&]',v)[0]
        if not placeholder(v): return True
    i=m.find('://')
    if i<0: return False
    rest=m[i+3:].split('/')[0]
    at=rest.rfind('@')
    if at<0: return False
    ui=rest[:at]; c=ui.find(':')
    if c<0: return False
    return not placeholder(ui[c+1:])
def iban(m):
    x=''.join(c for c in m if c not in ' \t\n\r\f')
    if len(x)<15 or len(x)>34: return False
    x=x[4:]+x[:4]; r=0
    for c in x.upper():
        if c.isdigit() and c.isascii(): r=(r*10+int(c))%97
        elif 'A'<=c<='Z': r=(r*100+ord(c)-55)%97
        else: return False
    return r==1
def plainword(v):
    b=v.encode()
    if len(b)>=10: return False
    return all(('a'<=c<='z') or ord(c)>=0x80 for c in v)
def secretvalue(m):
    v=assigned(m)
    if v.endswith(')') and '(' not in v: v=v[:-1]
    if '://' in v: return creds(v)
    return not placeholder(v) and not plainword(v)
def accepts(v,t,s,e):
    m=t[s:e]
    if v in (None,'None'): return True
    if v=='TC': return tc(digits(m))
    if v=='Luhn': return luhn(digits(m))
    if v=='CardNotTest': d=digits(m); return luhn(d) and d not in TEST
    if v=='MobilePhone': return mobile(t,s,e)
    if v=='ForeignPhone': return foreign(t,s,e)
    if v=='PersonalEmail': return personal(m)
    if v=='SecretValue': return secretvalue(m)
    if v=='Iban': return iban(m)
    if v=='SecretAssignment': a=assigned(m); return not placeholder(a) and generated(a)
    if v=='Credentials': return creds(m)
    if v=='AwsKeyId': return 'EXAMPLE' not in m
    raise Exception(v)
