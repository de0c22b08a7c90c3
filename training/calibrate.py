"""Calibration of the last layer on the validation split, for the library's decision rule.

The library sums the raw scores of every piece it infers, takes the softmax and answers "dialog" when
the top probability is below 0.4, else up to three classes, each within 0.1 of the one listed before it.
So the scale of the scores decides how often a right but unsure answer is replaced by "dialog", and a bias
on "dialog" decides how code-like prose must be before it is answered as code. Both are folded into the last
linear layer: scores become scale * s, plus bias on "dialog" for every piece.

The pair is chosen on validation texts of every kind a host meets (never a test split): whole files,
100-500 byte snippets, documents of prose, and prose with a pasted snippet of code (parsed in mode 0, the
snippet's class must be among the answers), under one stated budget: prose files and prose documents are
each answered as code at most MAX_PROSE_AS_CODE of the time, since every prose text answered as code is an
alarm on an ordinary mail. Within the budget, the pair maximises the mean of the rates a host gains by, code
files, snippets and mixed documents (GAIN_RATES). Where no pair keeps the budget, the pair that exceeds it
least is taken. The trade-off over every pair tried (code files lost to "dialog" against prose answered as
code) is recorded for the model card.

One bias for all code classes leaves some classes short: pieces of comment-heavy assembly, SQL or plain
settings files win by too little to beat "dialog", while other classes take pieces of their neighbours. So,
on top of the chosen pair, each code class gets a bias of its own on every piece (class_biases), chosen one
class at a time for the best mean under the same budget, and folded into the last layer like the pair.
"""
import collections
import random
import zlib

import numpy as np

import documents
import pool_build
import prep

# Each code class's own bias is chosen on that class's texts, so a class gets 150 files (and their snippets) and
# 24 mixed documents: biases chosen on one half of these kept most of their gain on the other half (code files
# +1.4 points on the half they were chosen on, +1.2 on the other).
FILES_PER_CLASS = 150
# Prose is one class against the budget's two rates, so it gets more texts than a code class: with 60 files a
# single file moved a prose rate by 1.7 points, and pairs chosen on so few did not keep their rates on test.
PROSE_FILES = 800
DOCUMENTS_PER_CLASS = 24
PROSE_DOCUMENTS = 1000
MAX_PROSE_AS_CODE = 0.02  # of prose files, and of prose documents, answered as code
PROSE_RATES = ("prose_files", "prose_documents")
GAIN_RATES = ("code_files", "snippets", "mixed_documents")
SCALES = (0.6, 0.8, 1.0, 1.2, 1.5, 1.8, 2.2, 2.7, 3.3, 4.0, 5.0, 6.0, 7.5, 9.0)
DIALOG_BIASES = tuple(b / 4 for b in range(-8, 17))  # -2 .. 4
CLASS_BIASES = tuple(b / 4 for b in range(-6, 13))  # -1.5 .. 3, one code class's own bias
CLASS_BIAS_SWEEPS = 3  # passes over the classes; a pass that moves no bias ends the search
# A class's bias moves from where it is only for at least this much more of the mean (about two validation
# texts in 7,000): smaller gains are noise of the validation texts that the test splits did not keep.
MIN_CLASS_BIAS_GAIN = 0.0003


def short_snippet(data, key):
    """100 to 500 bytes of whole lines from a place fixed by key (the evaluation cuts test snippets so)."""
    lines = data.split(b"\n")
    want = 100 + key % 401
    start = (key // 401) % max(len(lines), 1)
    for s in list(range(start, len(lines))) + list(range(0, start)):
        out = b""
        for line in lines[s:]:
            if len(out) + len(line) + 1 > want and len(out) >= 100:
                break
            out += line + b"\n"
        if 100 <= len(out) <= 500:
            return out
    return data[:want] if len(data) >= 100 else None


class Scored:
    """Texts of one kind with their truth and the library's inputs to its decision: summed raw scores and
    the number of pieces (0 where the library answers at once, without the network)."""

    def __init__(self, class_count):
        self.truth, self.sums, self.pieces = [], [], []
        self.classes = class_count

    def add(self, k, got):
        self.truth.append(k)
        if got is None:
            self.sums.append(np.zeros(self.classes))
            self.pieces.append(0)
        else:
            self.sums.append(got[0])
            self.pieces.append(got[1])

    def arrays(self):
        return (np.array(self.truth, dtype=np.int64), np.array(self.sums, dtype=np.float64).reshape(-1, self.classes),
                np.array(self.pieces, dtype=np.int64))


def text_scores(model, data, seed, mode=documents.AUTOMATIC):
    """(summed raw scores, number of pieces) as the library would get them; None when it answers at once."""
    import torch
    rng = random.Random(seed)
    pieces = prep.text_pieces(data, mode=mode, rand=lambda: rng.getrandbits(31))
    if not pieces:
        return None
    rows = torch.from_numpy(np.stack([prep.rows(p) for p in pieces]))
    with torch.no_grad():
        return model.forward_rows(rows).sum(dim=0).numpy().astype(np.float64), len(pieces)


def decisions(sums, pieces, scale, bias, dialog):
    """(top class [T], answered [T, PLACES] classes or -1) of each text under the library's rule. bias: the
    dialog bias, or a vector of every class's bias (class_bias_vector), added for every piece."""
    vector = bias if np.ndim(bias) else class_bias_vector(sums.shape[1], dialog, bias)
    z = sums * scale + pieces[:, None] * np.asarray(vector, dtype=np.float64)
    z -= z.max(axis=1, keepdims=True)
    p = np.exp(z)
    p /= p.sum(axis=1, keepdims=True)
    order = np.argsort(-p, axis=1, kind="stable")[:, :prep.PLACES]
    ranked = np.take_along_axis(p, order, axis=1)
    answered = np.full(order.shape, -1, dtype=np.int64)
    answered[:, 0] = order[:, 0]
    ref = ranked[:, 0].copy()
    for place in range(1, order.shape[1]):
        near = np.abs(ranked[:, place] - ref) < prep.CLOSENESS
        answered[near, place] = order[near, place]
        ref = np.where(near, ranked[:, place], ref)
    unsure = (ranked[:, 0] < prep.CONFIDENCE) | (pieces == 0)
    answered[unsure] = -1
    answered[unsure, 0] = dialog
    return answered[:, 0], answered


def share(hits):
    return float(hits.mean()) if len(hits) else 0.0


def rates(kinds, scale, bias, dialog):
    """The rates one (scale, bias) pair gives, and each code class's share of files lost to dialog.
    kinds: {"files", "snippets", "documents"} -> Scored.arrays(); documents hold prose (truth dialog) and
    mixed texts (truth the pasted code's class)."""
    out, lost = {}, {}
    truth, sums, pieces = kinds["files"]
    top, _ = decisions(sums, pieces, scale, bias, dialog)
    code = truth != dialog
    out["code_files"] = share(top[code] == truth[code])
    out["prose_files"] = share(top[~code] == dialog)
    for k in np.unique(truth[code]):
        lost[int(k)] = share(top[truth == k] == dialog)
    truth, sums, pieces = kinds["snippets"]
    top, _ = decisions(sums, pieces, scale, bias, dialog)
    out["snippets"] = share(top == truth)
    if "documents" in kinds and len(kinds["documents"][0]):
        truth, sums, pieces = kinds["documents"]
        top, answered = decisions(sums, pieces, scale, bias, dialog)
        mixed = truth != dialog
        out["mixed_documents"] = share((answered[mixed] == truth[mixed][:, None]).any(axis=1))
        out["prose_documents"] = share(top[~mixed] == dialog)
    return out, lost


def trade_off(kinds, scale, bias, dialog):
    """(share of code files answered "dialog", share of prose files and prose documents answered as code)."""
    prose = []
    truth, sums, pieces = kinds["files"]
    top, _ = decisions(sums, pieces, scale, bias, dialog)
    code = truth != dialog
    code_lost = share(top[code] == dialog)
    prose.append(top[~code] != dialog)
    if "documents" in kinds and len(kinds["documents"][0]):
        truth, sums, pieces = kinds["documents"]
        top, _ = decisions(sums, pieces, scale, bias, dialog)
        prose.append(top[truth == dialog] != dialog)
    return code_lost, share(np.concatenate(prose))


def over_budget(rates_of_pair, budget=MAX_PROSE_AS_CODE):
    """How far the worst prose rate of a pair's rates falls below 1 - budget (0 within the budget)."""
    return round(max([0.0] + [(1.0 - rates_of_pair[k]) - budget for k in PROSE_RATES if k in rates_of_pair]), 6)


def gain(rates_of_pair):
    return round(float(np.mean([rates_of_pair[k] for k in GAIN_RATES if k in rates_of_pair])), 6)


def choose_pair(kinds, dialog, scales=SCALES, biases=DIALOG_BIASES, budget=MAX_PROSE_AS_CODE):
    """The (scale, bias) pair with the best mean of GAIN_RATES among those that answer at most `budget` of
    prose files and of prose documents as code; where none does, the one that exceeds the budget least (then
    the best mean). Ties go to the pair nearest (1, 0). Returns (pair, its rates, whether it keeps the
    budget, {pair: rates} of every pair tried)."""
    grid = {(s, b): rates(kinds, s, b, dialog)[0] for s in scales for b in biases}
    near = (lambda sb: (-abs(sb[0] - 1.0), -abs(sb[1])))
    within = [sb for sb, r in grid.items() if over_budget(r, budget) <= 0]
    if within:
        best = max(within, key=lambda sb: (gain(grid[sb]), *near(sb)))
    else:
        best = max(grid, key=lambda sb: (-over_budget(grid[sb], budget), gain(grid[sb]), *near(sb)))
    return best, grid[best], bool(within), grid


def class_bias_vector(class_count, dialog, bias, class_biases=None):
    """Every class's bias per piece: `bias` on "dialog", and the code classes' own ({index: bias})."""
    vector = np.zeros(class_count)
    for k, b in (class_biases or {}).items():
        vector[k] = b
    vector[dialog] = bias
    return vector


def choose_class_biases(kinds, scale, bias, dialog, budget=MAX_PROSE_AS_CODE, grid=CLASS_BIASES):
    """{code class index: its own bias} on top of the pair, by coordinate ascent: each class in turn takes
    the bias of `grid` that gives the best mean of GAIN_RATES without going over the budget (nor further over
    it than the pair alone), moving only for at least MIN_CLASS_BIAS_GAIN. Classes left at 0 are left out."""
    class_count = kinds["files"][1].shape[1]
    vector = class_bias_vector(class_count, dialog, bias)

    def judged(v):
        got = rates(kinds, scale, v, dialog)[0]
        return -over_budget(got, budget), gain(got)

    best = judged(vector)  # of the vector as it stands, carried from class to class
    for _ in range(CLASS_BIAS_SWEEPS):
        moved = False
        for k in range(class_count):
            if k == dialog:
                continue
            best_bias = vector[k]
            for b in grid:
                trial = vector.copy()
                trial[k] = b
                got = judged(trial)
                if got[0] > best[0] or (got[0] == best[0] and got[1] >= best[1] + MIN_CLASS_BIAS_GAIN):
                    best, best_bias = got, b
            moved |= best_bias != vector[k]
            vector[k] = best_bias
        if not moved:
            break
    return {k: float(vector[k]) for k in range(class_count) if k != dialog and vector[k] != 0}


def validation_texts(val_rows, cache_files, classes):
    """(files [(path, class index, key)], documents [(text, class index, key)]): up to FILES_PER_CLASS
    files of each code class and PROSE_FILES of prose, and DOCUMENTS_PER_CLASS mixed documents of each code
    class plus PROSE_DOCUMENTS of prose, made of validation files. All fixed by the file ids."""
    by_class = collections.defaultdict(list)
    for r in val_rows:
        by_class[r["class"]].append((zlib.crc32(r["id"].encode()), r))
    files = []
    for cls, got in sorted(by_class.items()):
        most = PROSE_FILES if cls == "dialog" else FILES_PER_CLASS
        for key, r in sorted(got, key=lambda kv: kv[0])[:most]:
            files.append((cache_files(r["id"]), classes.index(cls), key))
    prose = [p for p, k, _ in files if classes[k] == "dialog"]
    docs = []
    if prose:
        rng = random.Random(pool_build.SEED)
        code = collections.defaultdict(list)
        for p, k, _ in files:
            if classes[k] != "dialog":
                code[k].append(p)
        wanted = [(k, rng.choice(paths)) for k, paths in sorted(code.items()) for _ in range(DOCUMENTS_PER_CLASS)]
        wanted += [(classes.index("dialog"), None)] * PROSE_DOCUMENTS
        for k, code_path in wanted:
            text = pool_build.document_text(open(rng.choice(prose), "rb").read(),
                                            open(code_path, "rb").read() if code_path else None, rng)
            if text is not None:
                docs.append((text, k, rng.getrandbits(31)))
    return files, docs


def collect(model, files, docs, class_count):
    """Scored files, snippets (one of each file) and documents (mode 0, full coverage)."""
    model.eval()
    kinds = {name: Scored(class_count) for name in ("files", "snippets", "documents")}
    for path, k, key in files:
        data = open(path, "rb").read()
        kinds["files"].add(k, text_scores(model, data, key))
        snip = short_snippet(data, key)
        if snip is not None:
            kinds["snippets"].add(k, text_scores(model, snip, key))
    for text, k, key in docs:
        kinds["documents"].add(k, text_scores(model, text, key, mode=documents.FULL))
    return {name: s.arrays() for name, s in kinds.items()}


def choose(model, val_rows, cache_files, classes, pair=None):
    """The calibration on validation: the pair (chosen, or `pair` as given, then without class biases), the
    code classes' own biases, the rates before, at the pair alone and after, the budget and whether the
    calibration keeps it, each code class's share of files lost to "dialog", and the trade-off over every
    pair tried."""
    dialog = classes.index("dialog")
    files, docs = validation_texts(val_rows, cache_files, classes)
    kinds = collect(model, files, docs, len(classes))
    (scale, bias), at_pair, _, grid = choose_pair(kinds, dialog)
    if pair is not None:
        (scale, bias), at_pair = pair, rates(kinds, *pair, dialog)[0]
        grid.setdefault(pair, at_pair)
    own = {} if pair is not None else choose_class_biases(kinds, scale, bias, dialog)
    vector = class_bias_vector(len(classes), dialog, bias, own)
    after, lost = rates(kinds, scale, vector, dialog)
    kept = over_budget(after) <= 0
    before, _ = rates(kinds, 1.0, 0.0, dialog)
    return {"scale": scale, "dialog_bias": bias, "class_biases": {classes[k]: b for k, b in sorted(own.items())},
            "budget": MAX_PROSE_AS_CODE, "within_budget": kept, "given": pair is not None,
            "files": len(kinds["files"][0]), "snippets": len(kinds["snippets"][0]),
            "documents": len(kinds["documents"][0]), "before": before, "at_pair": at_pair, "after": after,
            "lost_to_dialog": {classes[k]: v for k, v in sorted(lost.items()) if v > 0},
            "curve": [[s, b, *trade_off(kinds, s, b, dialog)] for s, b in grid],
            "chosen_trade_off": list(trade_off(kinds, scale, vector, dialog))}


def fold(model, scale, bias, dialog, class_biases=None):
    """Folds the calibration into the last layer, so that the exported network gives the calibrated scores:
    scores = scale * raw scores, plus `bias` on "dialog" and each code class's own ({index: bias})."""
    import torch
    layers = model.output_layers()  # the network's scores are their sum
    with torch.no_grad():
        for layer in layers:
            layer.weight.mul_(scale)
            layer.bias.mul_(scale)
        vector = class_bias_vector(layers[0].bias.shape[0], dialog, bias, class_biases)
        layers[0].bias += torch.tensor(vector, dtype=layers[0].bias.dtype)


def unfold(model, scale, bias, dialog, class_biases=None):
    """Takes a folded calibration out of the last layer again: the raw scores of a calibrated network."""
    if scale <= 0:
        raise ValueError("a calibration scale is above 0")
    fold(model, 1.0 / scale, -bias / scale, dialog, {k: -b / scale for k, b in (class_biases or {}).items()})


def class_indices(class_biases, classes):
    """{class index: bias} of a calibration's {class name: bias}."""
    return {classes.index(name): b for name, b in (class_biases or {}).items()}
