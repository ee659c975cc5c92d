"""Summarises one bench/run.sh run: prints a short table and writes results.md.

usage: summarize.py RAW_RESULTS_FOLDER RESULTS_MD

Every server figure is given as min / median / max over the repetitions and,
where it compares, as the median of the per-repetition ratios to nginx with
2 workers (or to the named anchor) measured in the same repetition, so the
shared machine's load cancels out as far as it can.
"""
import glob
import json
import os
import re
import statistics
import sys

TESTS = [("ka", "keep-alive"), ("close", "Connection: close"),
         ("kaidle", "keep-alive + idle conns"), ("closeidle", "close + idle conns")]
OURS = ["portkontrol", "nkserve", "nkserve_pool", "tcp_page", "tcp_page_pool"]
DESCRIPTIONS = {
    "nginx2": "nginx, 2 workers", "nginx1": "nginx, 1 worker",
    "httplib": "thread-pool C++ server (cpp-httplib, 8 threads)",
    "python": "Python ThreadingHTTPServer",
    "bare": "bare thread-per-connection C server (our design's limit)",
    "portkontrol": "portkontrol --terminal (connection per request)",
    "nkserve": "nkserve --keep-alive --listen-queue 511 (default scheduler)",
    "nkserve_pool": "nkserve --keep-alive --pool --listen-queue 511 (pooled scheduler)",
    "tcp_page": "page server on the bare TCP server (no HTTP layer)",
    "tcp_page_pool": "the same on the pooled scheduler",
}


def parse_wrk(path):
    text = open(path, encoding="utf-8", errors="replace").read()
    result = {"rps": 0.0, "p50": None, "p99": None, "errors": 0}
    match = re.search(r"Requests/sec:\s+([\d.]+)", text)
    if match:
        result["rps"] = float(match.group(1))
    for percent, key in (("50", "p50"), ("99", "p99")):
        match = re.search(r"^\s+%s%%\s+([\d.]+)(us|ms|s)\s*$" % percent, text, re.M)
        if match:
            scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[match.group(2)]
            result[key] = float(match.group(1)) * scale
    match = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
    if match:
        result["errors"] += sum(int(n) for n in match.groups())
    match = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    if match:
        result["errors"] += int(match.group(1))
    if result["rps"] == 0:
        result["p50"] = result["p99"] = None
    return result


def parse_rss(path):
    if not os.path.exists(path):
        return None
    match = re.search(r"VmHWM:\s+(\d+) kB", open(path).read())
    return int(match.group(1)) / 1024 if match else None


def load(folder):
    runs = {}  # (peer, test) -> {rep: result}
    for path in glob.glob(os.path.join(folder, "r*_*.txt")):
        name = os.path.basename(path)[:-4]
        match = re.match(r"r(\d+)_(.+)_(ka|close|kaidle|closeidle)$", name)
        if not match:
            continue
        rep, peer, test = int(match.group(1)), match.group(2), match.group(3)
        result = parse_wrk(path)
        result["rss"] = parse_rss(path[:-4] + ".rss")
        holder = path[:-4] + ".holder"
        if os.path.exists(holder):
            lines = [l for l in open(holder) if l.startswith("{")]
            result["holder"] = json.loads(lines[-1]) if lines else None
        runs.setdefault((peer, test), {})[rep] = result
    return runs


def spread(values, digits=0, thousands=True):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    fmt = "{:,.%df}" % digits if thousands else "{:.%df}" % digits
    return " / ".join(fmt.format(v) for v in (min(values), statistics.median(values), max(values)))


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def ratios(runs, peer, test, anchor, anchor_test=None, key="rps"):
    """Per-repetition ratios peer/anchor of `key`, for the repetitions both have."""
    mine = runs.get((peer, test), {})
    theirs = runs.get((anchor, anchor_test or test), {})
    out = []
    for rep in sorted(set(mine) & set(theirs)):
        a, b = mine[rep].get(key), theirs[rep].get(key)
        if a is not None and b:
            out.append(a / b)
    return out


def fmt(value, digits=2):
    return "-" if value is None else ("{:.%df}" % digits).format(value)


def ratio_text(values):
    if not values:
        return "-"
    return "%.2f (%.2f-%.2f)" % (statistics.median(values), min(values), max(values))


def server_table(runs, peers):
    lines = ["| server | test | req/s min / median / max | p50 ms | p99 ms | ratio to nginx2 | "
             "peak RSS MiB | errors |", "|---|---|---|---|---|---|---|---|"]
    for test, title in TESTS:
        for peer in peers:
            reps = runs.get((peer, test))
            if not reps:
                continue
            results = list(reps.values())
            rss = spread([r["rss"] for r in results], 1) if peer in OURS else ""
            lines.append("| %s | %s | %s | %s | %s | %s | %s | %d |" % (
                peer, title, spread([r["rps"] for r in results]),
                fmt(median([r["p50"] for r in results])), fmt(median([r["p99"] for r in results])),
                ratio_text(ratios(runs, peer, test, "nginx2")), rss,
                sum(r["errors"] for r in results)))
    return lines


def verdict(values, limit, above=True):
    if not values:
        return "not measured"
    value = statistics.median(values)
    met = value >= limit if above else value <= limit
    return "%s (median %.2f, %.2f-%.2f)" % ("met" if met else "MISSED", value, min(values), max(values))


def targets(runs, downloads):
    rows = []
    for peer in ("portkontrol", "nkserve"):
        rows.append(("%s connection per request >= 0.9 x bare C server (close)" % peer,
                     verdict(ratios(runs, peer, "close", "bare"), 0.9)))
    rows.append(("pooled scheduler >= 0.6 x nginx2 (close)",
                 verdict(ratios(runs, "nkserve_pool", "close", "nginx2"), 0.6)))
    rows.append(("pooled scheduler ahead of the thread-pool C++ server (close)",
                 verdict(ratios(runs, "nkserve_pool", "close", "httplib"), 1.0)))
    for peer in ("nkserve", "nkserve_pool"):
        rows.append(("%s keep-alive >= 0.5 x nginx2" % peer,
                     verdict(ratios(runs, peer, "ka", "nginx2"), 0.5)))
    for peer in ("portkontrol", "nkserve", "nkserve_pool"):
        for test in ("ka", "close"):
            rows.append(("%s %s with %s idle held >= 0.9 x without" % (peer, test, "1000"),
                         verdict(ratios(runs, peer, test + "idle", peer, test), 0.9)))
    for peer in ("portkontrol", "nkserve", "nkserve_pool"):
        worst = []
        for test, _ in TESTS:
            values = ratios(runs, peer, test, "nginx2", key="p99")
            if values:
                worst.append(statistics.median(values))
        rows.append(("%s p99 <= 2 x nginx2's in every test (worst test's median ratio)" % peer,
                     verdict([max(worst)] if worst else [], 2.0, above=False)))
    if downloads.get("curl") and downloads.get("ours"):
        pairs = [c / o for c, o in zip(downloads["curl"], downloads["ours"]) if o > 0]
        rows.append(("client download of 100 MB >= 0.9 x curl's speed", verdict(pairs, 0.9)))
    else:
        rows.append(("client download of 100 MB >= 0.9 x curl's speed", "not measured"))
    rss = [r["rss"] for test in ("kaidle", "closeidle")
           for r in runs.get(("portkontrol", test), {}).values() if r["rss"] is not None]
    rows.append(("portkontrol peak RSS with 1000 idle connections <= 64 MiB",
                 verdict([max(rss)] if rss else [], 64, above=False).replace("median", "MiB")))
    return ["| target | result |", "|---|---|"] + ["| %s | %s |" % row for row in rows]


def micro_table(folder):
    path = os.path.join(folder, "micro.json")
    if not os.path.exists(path):
        return ["(not run)"]
    data = json.load(open(path))
    lines = ["| benchmark | CPU time (median of 3) | throughput |", "|---|---|---|"]
    for b in data.get("benchmarks", []):
        if b.get("aggregate_name") != "median":
            continue
        rate = b.get("bytes_per_second")
        lines.append("| %s | %.0f %s | %s |" % (
            b["run_name"], b["cpu_time"], b["time_unit"],
            "%.2f GB/s" % (rate / 1e9) if rate else ""))
    return lines


def load_downloads(folder):
    downloads = {}
    path = os.path.join(folder, "download.txt")
    if os.path.exists(path):
        for line in open(path):
            name, _, seconds = line.partition(" ")
            try:
                downloads.setdefault(name, []).append(float(seconds))
            except ValueError:
                pass
    return downloads


def main():
    folder, results_md = sys.argv[1], sys.argv[2]
    runs = load(folder)
    present = {peer for peer, _ in runs}
    order = ["nginx2", "nginx1", "httplib", "python", "bare"] + OURS
    peers = [p for p in order if p in present] + sorted(present - set(order))
    downloads = load_downloads(folder)
    env_path = os.path.join(folder, "env.txt")
    env = open(env_path).read().strip() if os.path.exists(env_path) else ""
    setting = dict(re.findall(r"(\w+)=(\S+)", env))

    target_lines = targets(runs, downloads)
    server_lines = server_table(runs, peers)
    print("\n".join(target_lines))
    print()
    print("median req/s (ratio to nginx2)")
    print("%-14s" % "" + "".join("%-26s" % title for _, title in TESTS))
    for peer in peers:
        cells = []
        for test, _ in TESTS:
            reps = runs.get((peer, test), {})
            rps = median([r["rps"] for r in reps.values()])
            ratio = median(ratios(runs, peer, test, "nginx2"))
            cells.append("-" if rps is None else "%.0f (%s)" % (rps, fmt(ratio)))
        print("%-14s" % peer + "".join("%-26s" % cell for cell in cells))

    holders = {}
    for (peer, test), reps in runs.items():
        for result in reps.values():
            h = result.get("holder")
            if h:
                holders.setdefault(peer, []).append(
                    "%d/%d/%d" % (h["connected"], h["responded_in_setup"], h["still_open_after_hold"]))
    download_lines = ["| client | seconds min / median / max | MB/s (median) |", "|---|---|---|"]
    for name in ("curl", "ours"):
        if downloads.get(name):
            download_lines.append("| %s | %s | %.0f |" % (
                name, spread(downloads[name], 3), 100 / statistics.median(downloads[name])))

    md = ["# Benchmark results", "",
          "Made by `bench/run.sh` on loopback; the raw files stay in `build/bench/results/`. "
          "Figures are min / median / max over the repetitions; ratios are the median "
          "(min-max) of per-repetition ratios within the same run. The machine is shared, "
          "so absolute numbers are noisy: read the ratios.", "",
          "```", env, "```", "", "## Targets", ""] + target_lines + [
          "", "## Servers", "", "Servers:", ""] + [
          "- `%s`: %s" % (p, DESCRIPTIONS.get(p, p)) for p in peers] + [
          "", "wrk -t2 -c%s -d%s per run, keep-alive runs sending \"Connection: keep-alive\"; "
          "\"idle conns\": %s connections asking for keep-alive, each answered once, then held "
          "open and silent during the run." % (setting.get("conc", "?"), setting.get("dur", "?"),
                                               setting.get("idle", "?")), ""] + \
        server_lines + ["", "Idle holder, connected / answered / still open at the end: " + "; ".join(
            "%s %s" % (p, ", ".join(sorted(set(v)))) for p, v in sorted(holders.items())), "",
            "## Client download (100 MB from nginx)", ""] + download_lines + [
            "", "## Micro-benchmarks of the hot paths", ""] + micro_table(folder) + [""]
    notes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notes.md")
    if os.path.exists(notes):
        md += [open(notes, encoding="utf-8").read().rstrip(), ""]
    with open(results_md, "w", encoding="utf-8") as out:
        out.write("\n".join(md))
    print("\nwritten: %s" % results_md)


if __name__ == "__main__":
    main()
