#!/usr/bin/env python3
"""Writes the cross-check vectors of the TypeScript nock library from the
native core. Run once, by hand, with a built pellacor-cli:

    PELLACOR_CLI=build/bin/pellacor-cli python3 ui/src/lib/nock/testdata/make-fixtures.py

It creates a throw-away vault in a temporary directory, imports the wallet of
the all-"abandon … art" test phrase (a published test phrase holding no funds),
builds explorer note records for it with pellacor-note-fixtures (a test
tool beside the tests), composes and signs
three transactions with the core (a bridge deposit, a plain payment, and a
bridge deposit whose draft had its Base destination altered before signing),
converts them to the raw form and records what the core reports about them
(verifyBridgeIntent, inspectTxJam, dev.rawTxInfo). It also records Tip5, jam
and spend-condition vectors from the diagnostic operations. The unit tests
read only the JSON written here; they never run the native binaries.
"""
import base64
import json
import os
import subprocess
import sys
import tempfile

CLI = os.environ.get("PELLACOR_CLI", "build/bin/pellacor-cli")
NOTE_FIXTURES = os.path.join(os.path.dirname(os.path.dirname(CLI)), "tests", "pellacor-note-fixtures")
OUT = os.path.dirname(os.path.abspath(__file__))
PASSWORD = "fixture-password"
PHRASE = " ".join(["abandon"] * 23 + ["art"])
ROOT = "AcsPkuhXQoGeEsF91yynpm1kcW17PQ2Z1MEozgx7YnDPkZwrtzLuuqd"
BRIDGE = [
    "AD6Mw1QUnPUrnVpyj2gW2jT6Jd6WsuZQmPn79XpZoFEocuvV12iDkvh",
    "6KrZT5hHLY1fva9AUDeGtZu5Jznm4RDLYfjcGjuU49nWoNym5ZeX5X5",
    "CDLzgKWAKFXYABkuQaMwbttDSTDMh3Wy2Eoq2XiArsyxn7vScNHupBb",
    "7E47xYNVEyt7jGmLsiChUHnyw88AfBvzJfXfEQkPmMo2ZWsdcPudwmV",
    "3xSyK6RQUaYzE8YDUamkpKRHALxaYo8E7eppawwE4sP35c3PASc6koq",
]
DESTINATION = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"
BASE_CORD = int.from_bytes(b"base", "little")


def run(args, stdin=None, pw=False):
    fds = ()
    r_fd = None
    if pw:
        r_fd, w_fd = os.pipe()
        os.write(w_fd, (PASSWORD + "\n" + (stdin or "")).encode())
        os.close(w_fd)
        fds = (r_fd,)
        args = ["--password-fd", str(r_fd)] + args
        stdin = None
    r = subprocess.run([CLI, "--data-dir", DATA] + args, input=stdin, capture_output=True, text=True, pass_fds=fds)
    if r_fd is not None:
        os.close(r_fd)
    if r.returncode != 0 and "call" not in args:
        sys.exit(f"{args[0]} failed: {r.stderr or r.stdout}")
    return r.stdout


def call(op, payload):
    answer = json.loads(run(["call", op, "-"], stdin=json.dumps(payload)))
    return answer


def ok(op, payload):
    answer = call(op, payload)
    if not answer["success"]:
        sys.exit(f"{op}: {answer['error']}")
    return answer.get("data")


def noun_tamper_destination(noun):
    """Adds 1 to d0 of every [0 [%base [d0 [d1 d2]]]] in a JSON noun."""
    if isinstance(noun, list):
        if (len(noun) == 2 and noun[0] == "0" and isinstance(noun[1], list) and noun[1][0] == str(BASE_CORD)):
            body = noun[1][1]
            return ["0", [str(BASE_CORD), [str(int(body[0]) + 1), body[1]]]]
        return [noun_tamper_destination(x) for x in noun]
    return noun


def transaction(name, notes, signer, recipients, about, tamper=False):
    draft = ok("composeUnsignedTx", {"signerAddress": signer, "notes": notes, "recipients": recipients, "chainHeight": 1000})
    blob = draft["base64Tx"]
    if tamper:
        noun = ok("dev.cue", {"hex": base64.b64decode(blob).hex()})["noun"]
        altered = noun_tamper_destination(noun)
        assert altered != noun, "no destination found to alter"
        blob = base64.b64encode(bytes.fromhex(ok("dev.jam", {"noun": altered})["hex"])).decode()
    with tempfile.NamedTemporaryFile("w", suffix=".b64", delete=False) as f:
        f.write(blob)
    signed = json.loads(run(["--json", "sign", "fixture", f.name], pw=True))
    os.unlink(f.name)
    raw = ok("toRawTxJam", {"base64Jam": signed["base64Tx"]})
    fee = draft["feePaid"]
    verdict = call("verifyBridgeIntent", {"base64Tx": signed["base64Tx"], "signerAddress": signer, "recipients": recipients, "expectedFee": fee})
    fixture = {
        "about": about,
        "signerAddress": signer,
        "recipients": recipients,
        "fee": fee,
        "signedBase64": signed["base64Tx"],
        "rawBase64": raw,
        "core": {
            "verifyBridgeIntent": "ok" if verdict["success"] else verdict["error"],
            "inspectTxJam": ok("inspectTxJam", {"base64Jam": raw}),
            "rawTxInfo": ok("dev.rawTxInfo", {"base64": raw}),
        },
    }
    write(name, fixture)


def write(name, data):
    with open(os.path.join(OUT, name), "w") as f:
        json.dump(data, f, indent=1)
        f.write("\n")


def tip5_vectors():
    p = 2**64 - 2**32 + 1
    states = [[str(0)] * 16, [str(i) for i in range(16)], [str((i * 0x9E3779B97F4A7C15) % p) for i in range(1, 17)]]
    lists = [[], [str(i) for i in range(1, 10)], [str(i) for i in range(1, 11)], [str(p - 1), "0", str(2**63), "7"] + [str(i * 1000003) for i in range(9)]]
    nouns = ["0", "42", ["1", "2"], ["1", ["2", "0"]], [["3", "4"], ["5", ["6", "0"]]], ["1819047270", str(p - 1)]]
    digests = ["1", "11", ROOT] + BRIDGE
    write("tip5.json", {
        "about": "dev.permute (stored Montgomery words in and out), dev.hashVarlen, dev.hash10, dev.hashNoun, dev.b58ToHash of the core",
        "permute": [{"state": s, "out": ok("dev.permute", {"state": s})["state"]} for s in states],
        "hashVarlen": [{"belts": b, "digest": ok("dev.hashVarlen", {"belts": b})["digest"]} for b in lists],
        "hash10": [{"belts": b, "digest": ok("dev.hash10", {"belts": b})["digest"]} for b in [[str(i) for i in range(10)], lists[2]]],
        "hashNoun": [{"noun": n, "digest": ok("dev.hashNoun", {"noun": n})["digest"], "b58": ok("dev.hashNoun", {"noun": n})["b58"]} for n in nouns],
        "b58": [{"text": t, "digest": ok("dev.b58ToHash", {"text": t})["digest"]} for t in digests],
    })


def noun_vectors():
    nouns = ["0", "1", ["0", "0"], ["1", ["1", "1"]], [["7", "8"], ["7", "8"]], ["1819047270", str(2**64 + 5)],
             [str(2**200 + 3), [str(2**200 + 3), "0"]], [["1", "2"], [["1", "2"], [["1", "2"], "0"]]]]
    write("jam.json", {
        "about": "dev.jam of the core, nouns in its JSON form (atoms as decimal text, cells as pairs)",
        "jam": [{"noun": n, "hex": ok("dev.jam", {"noun": n})["hex"]} for n in nouns],
    })


def cord(text):
    return str(int.from_bytes(text.encode(), "little"))


def condition_vectors(notes):
    """Lock roots from the core: the locks dev.noteFixtures stores in note data
    (jam of [0 condition], canonical sets made by the core) with the first
    names of their notes, and hand-made conditions hashed by dev.spendConditionHash."""
    locks = []
    for key in ("std-lock-b64", "multisig", "foreign"):
        record = notes[key]
        lock_noun = ok("dev.decodeNoun", {"text": record["noteData"]["lock"], "field": "lock"})["noun"]
        condition = lock_noun[1]
        locks.append({
            "name": key,
            "lockB64": record["noteData"]["lock"],
            "firstName": record["firstName"],
            "lockRoot": ok("dev.spendConditionHash", {"condition": condition})["b58"],
        })
    digest = ok("dev.b58ToHash", {"text": BRIDGE[3]})["digest"]
    some = lambda x: ["0", str(x)]
    hand_made = {
        "burn": [[cord("brn"), "0"], "0"],
        "timelock": [[cord("tim"), [[some(5), "0"], ["0", some(100)]]], "0"],
        "hashlock": [[cord("hax"), [digest, ["0", "0"]]], "0"],
        "pkh-and-timelock": [[cord("pkh"), ["1", [digest, ["0", "0"]]]], [[cord("tim"), [["0", "0"], [some(7), some(9)]]], "0"]],
        "empty": "0",
    }
    write("conditions.json", {
        "about": "lock roots computed by the core (dev.noteFixtures locks, dev.spendConditionHash)",
        "locks": locks,
        "handMade": [{"name": k, "condition": v, "lockRoot": ok("dev.spendConditionHash", {"condition": v})["b58"]}
                     for k, v in hand_made.items()],
    })


def main():
    global DATA
    with tempfile.TemporaryDirectory() as DATA:
        run(["init"], stdin=PASSWORD + "\n", pw=True)
        run(["import-wallet", "fixture"], stdin=PHRASE + "\n", pw=True)
        me = json.loads(run(["--json", "address", "fixture"], pw=True))["publicKey"]
        notes = json.loads(subprocess.run([NOTE_FIXTURES, me, BRIDGE[0], BRIDGE[1], "1000", "19"],
                                          capture_output=True, text=True, check=True).stdout)
        a = dict(notes["std-lock-b64"], assets=5_000_000_000)
        b = dict(notes["std-bare"], assets=3_000_000_000, version=1)
        bridge = [{"address": ROOT, "gift": 6_553_600_000, "bridgeEvmAddress": DESTINATION}]
        transaction("bridge-deposit.json", [a, b], me, bridge,
                    "A bridge deposit of 100,000 NOCK to " + DESTINATION + " with change, composed and signed by the core")
        transaction("bridge-tampered.json", [a, b], me, bridge,
                    "The same deposit whose draft had d0 of its Base destination raised by one before the core signed it",
                    tamper=True)
        transaction("plain-payment.json", [a, b], me, [{"address": BRIDGE[2], "gift": 1_000_000_000}],
                    "A plain payment of 1,000,000,000 nicks to another address, composed and signed by the core")
        condition_vectors(notes)
    tip5_vectors()
    noun_vectors()


if __name__ == "__main__":
    main()
