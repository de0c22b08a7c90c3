#!/usr/bin/python3
"""Regions of code on documents of prose with and without pasted code, and the scan rate on mail and documents.

Documents are made as the training pipeline makes its validation documents (training/documents.py): prose
paragraphs of the corpus's validation prose files, with 5 to 40 lines of a validation code file pasted between
two of them or without. Also: the same code pasted into prose of CJK characters (a note in Chinese, which the
recognizer's cleaning set aside as a whole), and the validation prose files themselves, whose rate of `code`
answers is the mark the documents' must stay at or below. Then mail (.eml with the document as body and the
code as an attachment), .docx and PDF files made of the same documents, timed with one job.

    /usr/bin/python3 scripts/measure_regions.py [--corpus DIR] [--documents N] [--quorvel dist/bin/quorvel]

Writes the figures to standard output as Markdown (and appends them to bench/results/REGIONS.md with --record).
"""
import argparse
import csv
import io
import json
import os
import random
import subprocess
import sys
import tempfile
import time
import zipfile
from email.message import EmailMessage
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "training"))
import documents  # noqa: E402


def validation_files(corpus):
    prose, code = [], []
    with open(os.path.join(corpus, "index.tsv"), newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            if row["split"] != "val":
                continue
            path = os.path.join(corpus, "files", row["id"])
            (prose if row["class"] == "dialog" else code).append((path, row["class"]))
    return prose, code


def cjk_prose(rng, size):
    out = []
    while sum(len(s) for s in out) < size:
        out.append("".join(chr(rng.randint(0x4E00, 0x9FA5)) for _ in range(rng.randint(8, 30))) + "。")
        if rng.random() < 0.15:
            out.append("\n\n")
    return "".join(out).encode()


def mixed_with_offsets(paras, pasted, rng):
    """documents.mixed_document, and the byte range of the pasted code in it."""
    text = documents.mixed_document(paras, pasted, rng)
    snippet = pasted.rstrip(b"\n")
    start = text.find(snippet)
    return text, (start, start + len(snippet))


def make_documents(corpus, count, seed):
    rng = random.Random(seed)
    prose_files, code_files = validation_files(corpus)
    rng.shuffle(prose_files)
    rng.shuffle(code_files)
    docs = []  # (kind, name, bytes, code range or None, code class)
    prose_cycle = [p for p, _ in prose_files if documents.paragraphs(open(p, "rb").read())]
    for i in range(count):
        paras = documents.paragraphs(open(prose_cycle[i % len(prose_cycle)], "rb").read())
        docs.append(("prose", "prose%04d.txt" % i, documents.prose_document(paras, rng), None, None))
        pasted, cls = None, None
        while pasted is None:
            path, cls = code_files[rng.randrange(len(code_files))]
            pasted = documents.pasted_lines(open(path, "rb").read(), rng)
        text, span = mixed_with_offsets(paras, pasted, rng)
        docs.append(("mixed", "mixed%04d.txt" % i, text, span, cls))
        cjk = cjk_prose(rng, rng.randint(1000, 4000))
        half = len(cjk) // 2
        while half < len(cjk) and (cjk[half] & 0xC0) == 0x80:
            half += 1
        text = cjk[:half] + b"\n\n" + pasted + b"\n" + cjk[half:]
        docs.append(("cjk", "cjk%04d.txt" % i, text, (half + 2, half + 2 + len(pasted)), cls))
        docs.append(("cjk-prose", "cjkprose%04d.txt" % i, cjk, None, None))
    for i, (path, _) in enumerate(prose_files[:count]):
        docs.append(("prose-file", "file%04d.txt" % i, open(path, "rb").read(), None, None))
    return docs


def scan(quorvel, paths):
    start = time.monotonic()
    out = subprocess.run([quorvel, "scan", "--json", "--no-progress", *paths], capture_output=True, check=False).stdout
    seconds = time.monotonic() - start
    lines = [json.loads(line) for line in out.decode().splitlines() if line.startswith("{\"path\"")]
    return lines, seconds


def overlaps(region, span):
    return region["start"] < span[1] and span[0] < region["end"]


def pct(n, d):
    return "%.1f %% (%d of %d)" % (100.0 * n / d, n, d) if d else "n/a"


def measure_regions(quorvel, docs, folder):
    paths = []
    for kind, name, text, _, _ in docs:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(text)
        paths.append(path)
    results, _ = scan(quorvel, paths)
    by_path = {r["path"]: r for r in results}
    rows = {}
    for (kind, name, text, span, _), path in zip(docs, paths):
        r = by_path[path]
        kinds = [kind] + ([kind + "-1k"] if span is not None and span[1] - span[0] >= 1000 else [])
        for k in kinds:
            count(rows.setdefault(k, {"n": 0, "code": 0, "whole_code": 0, "any_region": 0, "found": 0, "exact": 0}),
                  r, span)
    return rows


def count(row, r, span):
    """Adds one document's result to its row."""
    row["n"] += 1
    row["code"] += r["answer"] == "code"
    row["whole_code"] += r["answer"] == "code" and not r.get("from_regions", False)
    row["any_region"] += bool(r["regions"])
    if span is not None:
        hit = [g for g in r["regions"] if overlaps(g, span)]
        row["found"] += bool(hit)
        # found, and nothing claimed outside the snippet but the windows' overhang
        row["exact"] += bool(hit) and all(overlaps(g, (span[0] - 500, span[1] + 500)) for g in r["regions"])


def docx_of(text):
    body = "".join("<w:p><w:r><w:t xml:space=\"preserve\">%s</w:t></w:r></w:p>" % escape(line)
                   for line in text.decode("utf-8", "replace").split("\n"))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", "<Types/>")
        z.writestr("word/document.xml", "<w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                   "wordprocessingml/2006/main\"><w:body>%s</w:body></w:document>" % body)
    return out.getvalue()


def pdf_of(text):
    """One page per 60 lines in Courier, ASCII only (the PDF's standard font has no other glyphs)."""
    lines = text.decode("ascii", "replace").replace("\ufffd", "?").split("\n")
    pages = [lines[i:i + 60] for i in range(0, max(len(lines), 1), 60)]
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", None, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"]
    kids = []
    for page in pages:
        ops = "".join("BT /F1 9 Tf 30 %d Td (%s) Tj ET\n" % (800 - 12 * i, l.replace("\\", "\\\\").replace(
            "(", "\\(").replace(")", "\\)").replace("\t", "    ")) for i, l in enumerate(page))
        objects.append("<< /Length %d >>\nstream\n%sendstream" % (len(ops), ops))
        objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >>"
                       " /Contents %d 0 R >>" % len(objects))
        kids.append("%d 0 R" % len(objects))
    objects[1] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), len(kids))
    pdf, offsets = "%PDF-1.4\n", []
    for i, o in enumerate(objects):
        offsets.append(len(pdf))
        pdf += "%d 0 obj\n%s\nendobj\n" % (i + 1, o)
    xref = len(pdf)
    pdf += "xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1) + "".join("%010d 00000 n \n" % o for o in offsets)
    pdf += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return pdf.encode("latin-1")


def eml_of(text, code, i):
    m = EmailMessage()
    m["From"] = "sender%d@example.org" % i
    m["To"] = "team@example.org"
    m["Subject"] = "document %d" % i
    m["Message-ID"] = "<%d@example.org>" % i
    m.set_content(text.decode("utf-8", "replace"))
    m.add_attachment(code, maintype="application", subtype="octet-stream", filename="snippet%d.txt" % i)
    return bytes(m)


def measure_rates(quorvel, docs, folder):
    mixed = [(text, span) for kind, _, text, span, _ in docs if kind == "mixed"]
    kinds = {"eml": lambda t, s, i: eml_of(t, t[s[0]:s[1]], i), "docx": lambda t, s, i: docx_of(t),
             "pdf": lambda t, s, i: pdf_of(t)}
    rates = {}
    for suffix, make in kinds.items():
        sub = os.path.join(folder, suffix)
        os.makedirs(sub)
        for i, (text, span) in enumerate(mixed):
            with open(os.path.join(sub, "doc%04d.%s" % (i, suffix)), "wb") as f:
                f.write(make(text, span, i))
        size = sum(os.path.getsize(os.path.join(sub, n)) for n in os.listdir(sub))
        results, seconds = scan(quorvel, [sub])
        code = sum(r["answer"] == "code" for r in results)
        rates[suffix] = (len(mixed), size, len(results), code, seconds)
    return rates


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--corpus", default=os.path.join(HERE, "..", ".cache", "corpus"))
    parser.add_argument("--documents", type=int, default=300, help="documents of each kind")
    parser.add_argument("--seed", type=int, default=29)
    parser.add_argument("--quorvel", default=os.path.join(HERE, "..", "dist", "bin", "quorvel"))
    parser.add_argument("--record", action="store_true", help="append the figures to bench/results/REGIONS.md")
    args = parser.parse_args()
    docs = make_documents(args.corpus, args.documents, args.seed)
    with tempfile.TemporaryDirectory() as folder:
        rows = measure_regions(args.quorvel, docs, folder)
        rates = measure_rates(args.quorvel, docs, folder)
    out = ["## %s, %d documents of each kind (seed %d)" % (time.strftime("%Y-%m-%d %H:%M"), args.documents, args.seed),
           "",
           "| documents | answered code | of which from regions | a region found | on the snippet only |",
           "|---|---|---|---|---|"]
    names = {"mixed": "prose with pasted code", "cjk": "CJK prose with pasted code", "prose": "prose alone",
             "mixed-1k": "prose with 1 KB or more of pasted code", "cjk-1k": "CJK prose with 1 KB or more of code",
             "cjk-prose": "CJK prose alone", "prose-file": "whole prose files (validation)"}
    for kind in ("mixed", "mixed-1k", "cjk", "cjk-1k", "prose", "cjk-prose", "prose-file"):
        r = rows.get(kind)
        if not r:
            continue
        pasted = kind.startswith("mixed") or kind.startswith("cjk-1k") or kind == "cjk"
        out.append("| %s | %s | %s | %s | %s |" % (
            names[kind], pct(r["code"], r["n"]), pct(r["code"] - r["whole_code"], r["n"]),
            pct(r["found"] if pasted else r["any_region"], r["n"]), pct(r["exact"], r["n"]) if pasted else "-"))
    out += ["", "| input (one job) | files | MB | lines | code | files/s | MB/s |", "|---|---|---|---|---|---|---|"]
    for suffix, (n, size, lines, code, seconds) in rates.items():
        out.append("| .%s | %d | %.2f | %d | %d | %.1f | %.3f |" % (
            suffix, n, size / 1e6, lines, code, n / seconds, size / 1e6 / seconds))
    text = "\n".join(out) + "\n"
    sys.stdout.write(text)
    if args.record:
        path = os.path.join(HERE, "..", "bench", "results", "REGIONS.md")
        with open(path, "a") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
