#!/usr/bin/python3
"""Tests of the training pipeline's logic that needs no network: pieces and their rows, documents, the
epoch's sampling, calibration's choice, and the index reader."""
import os
import random
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import calibrate  # noqa: E402
import corpus_index  # noqa: E402
import documents  # noqa: E402
import evaluate  # noqa: E402
import fit  # noqa: E402
import make_fixtures  # noqa: E402
import pool_build  # noqa: E402
import prep  # noqa: E402
import sampling  # noqa: E402
from pieces import FILE, MIXED, PROSE, SNIPPET, Pool, PoolBuilder, piece_columns, random_windows, rows_of  # noqa: E402

CODE = b"".join(b"def f%d(x):\n    return x * %d + len('%s')\n\n" % (i, i, b"ab" * (i % 7)) for i in range(120))
PROSE_TEXT = b"\n\n".join(b"Dear colleagues, the meeting about item %d moves to Thursday afternoon; "
                          b"please bring the minutes and your notes." % i for i in range(12))


def pieces_of(text, seed=1):
    return documents.text_pieces(text, random.Random(seed))


class PieceRows(unittest.TestCase):
    def test_rows_are_the_library_rows_of_whole_pieces_and_of_windows(self):
        got = pieces_of(CODE) + pieces_of(CODE[:130])
        self.assertTrue(any(len(p) < 200 for p in got) and any(len(p) == 500 for p in got))
        cols = np.stack([piece_columns(p)[0] for p in got])
        lengths = np.array([len(p) for p in got])
        np.testing.assert_array_equal(rows_of(cols, lengths), np.stack([prep.rows(p) for p in got]))
        starts, spans = np.array([3] * len(got)), np.minimum(lengths - 3, 120)
        windows = [p[3:3 + s] for p, s in zip(got, spans)]
        np.testing.assert_array_equal(rows_of(cols, lengths, starts, spans), np.stack([prep.rows(w) for w in windows]))

    def test_an_uncleaned_piece_or_a_long_one_is_refused(self):
        for bad in (b"tab\there", b"x" * 501, b""):
            with self.assertRaises(ValueError):
                piece_columns(bad)

    def test_windows_cut_about_the_share_asked_within_bounds(self):
        rng = np.random.RandomState(3)
        lengths = np.array([500] * 4000 + [90] * 1000)
        starts, spans = random_windows(lengths, rng, 0.5)
        cut = spans < lengths
        self.assertAlmostEqual(cut[:4000].mean(), 0.5, delta=0.05)
        self.assertFalse(cut[4000:].any())  # too short to cut
        self.assertTrue((spans[cut] >= 100).all() and (spans[cut] <= 500).all())
        self.assertTrue((starts + spans <= lengths).all() and (starts >= 0).all())
        self.assertEqual(random_windows(lengths, rng, 0.0)[1].tolist(), lengths.tolist())


def small_pool():
    """Class 0 and 1 code, class 2 dialog: files of 3 and 1 pieces, a snippet, prose and mixed documents."""
    b = PoolBuilder()
    p = pieces_of(CODE)[:3]
    b.add(p, 0, FILE)            # group 0: pieces 0-2
    b.add(p[:1], 1, FILE)        # group 1: piece 3 (too few for a file document)
    b.add(p[:2], 1, SNIPPET)     # group 2: pieces 4-5
    b.add(p[:2], 2, PROSE)       # group 3: pieces 6-7
    b.add(p[:3], 0, MIXED)       # group 4: pieces 8-10
    b.add([], 0, FILE)           # a text the library answers at once adds nothing
    return b.build()


class PoolsAndSampling(unittest.TestCase):
    def test_pool_saves_and_loads_and_refuses_inconsistent_arrays(self):
        pool = small_pool()
        self.assertEqual(pool.offsets.tolist(), [0, 3, 4, 6, 8, 11])
        with tempfile.TemporaryDirectory() as d:
            pool.save(os.path.join(d, "p.npz"))
            back = Pool.load(os.path.join(d, "p.npz"))
            np.testing.assert_array_equal(back.cols, pool.cols)
            pool.offsets[2] = pool.offsets[1]  # an empty group
            pool.save(os.path.join(d, "bad.npz"))
            with self.assertRaises(ValueError):
                Pool.load(os.path.join(d, "bad.npz"))

    def test_balanced_pieces_take_labelled_pieces_only_and_dialog_twice(self):
        pool = small_pool()
        idx, ys = sampling.balanced_pieces(pool, classes=3, per_class=50, dialog=2, rng=np.random.RandomState(0))
        self.assertEqual(np.bincount(ys).tolist(), [50, 50, 100])
        group = pool.piece_groups()[idx]
        np.testing.assert_array_equal(pool.labels[group], ys)
        self.assertNotIn(4, set(group.tolist()))  # the mixed document's prose pieces carry no label
        _, ys = sampling.balanced_pieces(pool, 3, 50, 2, np.random.RandomState(0), dialog_factor=3.5)
        self.assertEqual(np.bincount(ys).tolist(), [50, 50, 175])
        self.assertEqual(fit.steps_per_epoch(fit.Recipe(per_class=256, dialog_factor=3.5), 3), 6)

    def test_prose_documents_take_their_share_and_the_other_kinds_keep_their_proportions(self):
        kinds = sampling.document_kinds(0.3)
        self.assertAlmostEqual(sum(kinds.values()), 1.0)
        self.assertAlmostEqual(kinds[PROSE], 0.3)
        self.assertAlmostEqual(kinds[FILE] / kinds[MIXED], sampling.DOCUMENT_KINDS[FILE] / sampling.DOCUMENT_KINDS[MIXED])
        self.assertEqual(sampling.document_kinds(sampling.DOCUMENT_KINDS[PROSE]), sampling.DOCUMENT_KINDS)
        with self.assertRaises(ValueError):
            sampling.document_kinds(1.0)
        drawer = sampling.DocumentDrawer(small_pool(), sampling.document_kinds(0.6))
        _, _, labels = drawer.draw(2000, np.random.RandomState(2))
        self.assertAlmostEqual(float(np.mean(labels == 2)), 0.6, delta=0.04)  # the small pool's prose is class 2

    def test_documents_are_pieces_of_one_group_with_its_label(self):
        pool = small_pool()
        drawer = sampling.DocumentDrawer(pool)
        self.assertNotIn(1, drawer.groups[FILE])  # one piece is no document
        idx, docs, labels = drawer.draw(400, np.random.RandomState(1))
        groups = pool.piece_groups()
        kinds_seen = set()
        for d in range(400):
            mine = idx[docs == d]
            self.assertEqual(len(set(groups[mine].tolist())), 1)
            g = groups[mine[0]]
            self.assertEqual(labels[d], pool.labels[g])
            kinds_seen.add(int(pool.kinds[g]))
            if pool.kinds[g] == FILE:
                self.assertTrue(2 <= len(mine) <= 3 and len(set(mine.tolist())) == len(mine))
            else:
                self.assertEqual(len(mine), pool.offsets[g + 1] - pool.offsets[g])  # taken whole
        self.assertEqual(kinds_seen, {FILE, SNIPPET, PROSE, MIXED})
        self.assertEqual(np.unique(docs).tolist(), list(range(400)))

    def test_document_scores_are_sums_and_accuracy_is_per_kind_class_mean(self):
        pool = small_pool()
        scores = np.zeros((11, 3))
        scores[0:3, 0] = [1, 1, -5]  # file: sums to -3 for class 0 -> wrong (class 1 and 2 at 0)
        scores[0:3, 1] = 0.5
        scores[3, 1] = 2             # right
        scores[4:6, 1] = 1           # right
        scores[6:8, 2] = 1           # right
        scores[8:11, 0] = [3, -1, 0]  # right
        docs = np.array([0, 0, 1])
        np.testing.assert_allclose(sampling.document_scores(scores[:3], docs, 2), [[2, 1, 0], [-5, 0.5, 0]])
        acc = sampling.document_accuracy(pool, scores)
        self.assertEqual(acc, {FILE: 0.5, SNIPPET: 1.0, PROSE: 1.0, MIXED: 1.0})
        self.assertAlmostEqual(sampling.selection_score(acc), 0.875)

    def test_documents_come_in_after_their_start_and_rise_to_their_weight(self):
        at = [sampling.document_weight_at(f, 2.0, 0.2) for f in (0.0, 0.19, 0.2, 0.3, 0.4, 0.9)]
        np.testing.assert_allclose(at, [0, 0, 0, 1.0, 2.0, 2.0])
        self.assertEqual(sampling.document_weight_at(0.0, 0.5, 0.0), 0.5)

    def test_evaluation_groups_are_capped_per_kind_and_class_and_fixed(self):
        b = PoolBuilder()
        p = pieces_of(CODE)[:1]
        for i in range(30):
            b.add(p, i % 2, FILE if i < 20 else SNIPPET)
        pool = b.build()
        got = sampling.evaluation_groups(pool, 4, np.random.RandomState(5))
        keys = [(int(pool.kinds[g]), int(pool.labels[g])) for g in got]
        self.assertEqual(sorted(set(keys)), [(FILE, 0), (FILE, 1), (SNIPPET, 0), (SNIPPET, 1)])
        self.assertTrue(all(keys.count(k) == 4 for k in set(keys)))
        np.testing.assert_array_equal(got, sampling.evaluation_groups(pool, 4, np.random.RandomState(5)))


class Documents(unittest.TestCase):
    def test_paragraphs_drop_short_blocks_and_code(self):
        text = b"Hi,\n\nThis is the first paragraph, long enough to count as one.\n  \nok\n\nThe second " \
               b"paragraph goes\nover two lines of text here.\n\n    my $coro = new Coro sub {\n" \
               b"        return $coro;\n    };\n\n{\n  \"code\": \"42501\",\n  \"hint\": \"Nope, we are on to you\"\n}\n"
        self.assertEqual(documents.paragraphs(text), [
            b"This is the first paragraph, long enough to count as one.",
            b"The second paragraph goes\nover two lines of text here."])

    def test_pasted_lines_are_a_run_of_five_to_forty_lines(self):
        rng = random.Random(2)
        lines = CODE.split(b"\n")
        for _ in range(50):
            got = documents.pasted_lines(CODE, rng)
            n = got.count(b"\n")
            self.assertTrue(5 <= n <= 40, n)
            self.assertIn(got.rstrip(b"\n"), b"\n".join(lines))
            self.assertTrue(got.split(b"\n")[0].strip())
        self.assertIsNone(documents.pasted_lines(b"a\nb\n\n\nc\n", rng))

    def test_mixed_document_holds_the_code_between_paragraphs(self):
        rng = random.Random(4)
        paras = documents.paragraphs(PROSE_TEXT)
        for _ in range(20):
            code = documents.pasted_lines(CODE, rng)
            doc = documents.mixed_document(paras, code, rng)
            self.assertIn(code.rstrip(b"\n"), doc)
            before, after = doc.split(code.rstrip(b"\n"))
            self.assertTrue(before.strip(), "the code opens the document")
            self.assertLessEqual(len(doc) - len(code), documents.DOCUMENT_BYTES[1] + 200)
        self.assertIsNone(pool_build.document_text(b"no\n\nparagraphs\n", CODE, rng))

    def test_file_groups_give_distinct_pieces_and_snippet_groups(self):
        groups = pool_build.file_groups(CODE, 3, seed=9, want=12, snippets=5)
        kinds = [k for _, _, k in groups]
        self.assertEqual(kinds, [FILE] + [SNIPPET] * 5)
        file_pieces = groups[0][0]
        self.assertTrue(0 < len(file_pieces) <= 12 and len(set(file_pieces)) == len(file_pieces))
        self.assertTrue(all(lab == 3 for _, lab, _ in groups))
        self.assertEqual(groups, pool_build.file_groups(CODE, 3, seed=9, want=12, snippets=5))


def scored(truth, sums, pieces):
    return np.array(truth), np.array(sums, dtype=np.float64), np.array(pieces)


class Calibration(unittest.TestCase):
    def test_decisions_follow_the_library_rule(self):
        """The vectorised decision against make_fixtures' one-text version of the driver's rule."""
        rng = np.random.RandomState(7)
        names = [f"c{i}" for i in range(5)] + ["dialog"]
        sums = rng.randn(500, 6) * rng.choice([0.3, 1.0, 3.0], size=(500, 1))
        sums[:50] = rng.randn(50, 6) * 0.1
        sums[:50, 0], sums[:50, 1] = 5.0, 5.0 + rng.randn(50) * 0.05  # near ties: two classes answered
        top, answered = calibrate.decisions(sums.copy(), np.ones(500, dtype=np.int64), 1.0, 0.0, 5)
        for t in range(500):
            want, _ = make_fixtures.decide(sums[t].astype(np.float32), names)
            got = "; ".join(names[c] for c in answered[t] if c >= 0) + ("" if want == "dialog" else "; ")
            self.assertEqual(got, want, t)
        self.assertTrue((answered[:50, 1] >= 0).all())

    def test_a_text_without_pieces_is_dialog_and_bias_counts_per_piece(self):
        sums = np.array([[0.0, 0.0], [1.0, 0.0], [1.0, 0.0]])
        top, _ = calibrate.decisions(sums.copy(), np.array([0, 1, 4]), 1.0, 0.5, dialog=1)
        self.assertEqual(top.tolist(), [1, 0, 1])

    def test_the_pair_maximises_the_code_rates_within_the_prose_budget(self):
        # Prose file 2 of 40 looks like class 0 (score 0.9): only a dialog bias from 1 answers it "dialog".
        # Class 0's unsure files (0.95) then go to dialog too; the budget of 2 % (one prose file in 40 at
        # most) still asks for bias 1, which the code rates alone would not choose.
        files = scored([0] * 10 + [1] * 10 + [2] * 40,
                       [[0.95, 0.0, 0.0]] * 10 + [[0.0, 3.0, 0.0]] * 10 + [[0.9, 0.0, 0.0]] * 2 + [[0.0, 0.0, 3.0]] * 38,
                       [1] * 60)
        kinds = {"files": files, "snippets": scored([1], [[0.0, 3.0, 0.0]], [1])}
        (scale, bias), after, kept, grid = calibrate.choose_pair(kinds, 2, scales=(1.0,), biases=(0.0, 1.0))
        self.assertEqual(((scale, bias), kept), ((1.0, 1.0), True))
        self.assertEqual(after["prose_files"], 1.0)
        self.assertEqual(after["code_files"], 0.5)
        self.assertEqual(grid[(1.0, 0.0)]["code_files"], 1.0)
        self.assertEqual(calibrate.over_budget(grid[(1.0, 0.0)]), round(2 / 40 - 0.02, 6))
        loose = calibrate.choose_pair(kinds, 2, scales=(1.0,), biases=(0.0, 1.0), budget=0.1)
        self.assertEqual(loose[0], (1.0, 0.0))

    def test_prose_documents_have_a_budget_of_their_own(self):
        files = scored([0] * 10 + [2] * 10, [[3.0, 0.0, 0.0]] * 10 + [[0.0, 0.0, 3.0]] * 10, [1] * 20)
        docs = scored([2] * 10 + [0] * 10, [[0.9, 0.0, 0.0]] * 10 + [[5.0, 0.0, 0.0]] * 10, [1] * 20)
        kinds = {"files": files, "snippets": scored([0], [[3.0, 0.0, 0.0]], [1]), "documents": docs}
        (pair, after, kept, _) = calibrate.choose_pair(kinds, 2, scales=(1.0,), biases=(0.0, 1.0))
        self.assertEqual((pair, kept, after["prose_documents"]), ((1.0, 1.0), True, 1.0))

    def test_without_a_pair_in_the_budget_the_least_excess_is_taken(self):
        # A third of the prose looks like class 0 at any pair; bias 1 saves half of it, bias 2 no more.
        files = scored([0] * 6 + [2] * 6, [[5.0, 0.0, 0.0]] * 6 + [[9.0, 0.0, 0.0]] * 2 + [[0.8, 0.0, 0.0]] * 2
                       + [[0.0, 0.0, 3.0]] * 2, [1] * 12)
        kinds = {"files": files, "snippets": scored([0], [[5.0, 0.0, 0.0]], [1])}
        (pair, _, kept, grid) = calibrate.choose_pair(kinds, 2, scales=(1.0,), biases=(0.0, 1.0, 2.0))
        self.assertEqual((pair, kept), ((1.0, 1.0), False))
        self.assertEqual(grid[(1.0, 1.0)]["prose_files"], grid[(1.0, 2.0)]["prose_files"])

    def test_the_trade_off_counts_code_lost_to_dialog_and_prose_answered_as_code(self):
        files = scored([0, 0, 2, 2], [[0.1, 0.0, 0.0], [3.0, 0.0, 0.0], [0.9, 0.0, 0.0], [0.0, 0.0, 3.0]], [1] * 4)
        docs = scored([2, 2, 0], [[2.0, 0.0, 0.0], [0.0, 0.0, 2.0], [3.0, 0.0, 0.0]], [1] * 3)
        kinds = {"files": files, "snippets": scored([0], [[3.0, 0.0, 0.0]], [1]), "documents": docs}
        code_lost, prose_lost = calibrate.trade_off(kinds, 1.0, 0.0, 2)
        self.assertEqual(code_lost, 0.5)          # the unsure file of class 0
        self.assertEqual(prose_lost, 2 / 4)       # one prose file and one prose document of four prose texts

    def test_mixed_documents_count_when_the_code_is_among_the_answers(self):
        docs = scored([0, 1, 2], [[2.0, 2.05, -9.0], [0.0, 5.0, 0.0], [0.0, 0.0, 5.0]], [3, 3, 3])
        kinds = {"files": scored([0], [[5.0, 0.0, 0.0]], [1]), "snippets": scored([0], [[5.0, 0.0, 0.0]], [1]),
                 "documents": docs}
        got, _ = calibrate.rates(kinds, 1.0, 0.0, dialog=2)
        self.assertEqual(got["mixed_documents"], 1.0)  # class 0 second, within 0.1 of the first
        self.assertEqual(got["prose_documents"], 1.0)

    def test_a_class_lost_to_dialog_takes_a_bias_of_its_own_as_far_as_the_budget_lets_it(self):
        # Class 0's files are unsure (1.0 against dialog's 0.8 + 1): its own +1 answers them, +3 would too but
        # then answers the prose that leans to class 0 as code. Class 1 is answered right and keeps no bias.
        files = scored([0] * 10 + [1] * 10 + [2] * 40,
                       [[1.0, 0.0, 0.8]] * 10 + [[0.0, 5.0, 0.0]] * 10 + [[0.5, 0.0, 2.0]] * 40, [1] * 60)
        kinds = {"files": files, "snippets": scored([1], [[0.0, 5.0, 0.0]], [1])}
        self.assertEqual(calibrate.rates(kinds, 1.0, 1.0, 2)[0]["code_files"], 0.5)
        own = calibrate.choose_class_biases(kinds, 1.0, 1.0, 2, grid=(0.0, 3.0, 1.0))
        self.assertEqual(own, {0: 1.0})
        after, lost = calibrate.rates(kinds, 1.0, calibrate.class_bias_vector(3, 2, 1.0, own), 2)
        self.assertEqual((after["code_files"], after["prose_files"], lost[0]), (1.0, 1.0, 0.0))
        loose = calibrate.choose_class_biases(kinds, 1.0, 1.0, 2, budget=1.0, grid=(0.0, 3.0, 1.0))
        self.assertEqual(loose, {0: 3.0})  # without the budget +3 stands: +1 gains nothing over it

    def test_folded_biases_give_the_calibrated_scores_and_unfold_to_the_raw_ones(self):
        import torch
        torch.manual_seed(3)
        layers = [torch.nn.Linear(4, 3), torch.nn.Linear(4, 3)]
        network = type("Network", (), {"output_layers": lambda self: layers})()
        x = torch.randn(5, 4)
        raw = sum(layer(x) for layer in layers).detach()
        raw_state = [(l.weight.clone(), l.bias.clone()) for l in layers]
        calibrate.fold(network, 1.5, 2.0, 2, {0: -0.5})
        got = sum(layer(x) for layer in layers).detach()
        torch.testing.assert_close(got, 1.5 * raw + torch.tensor([-0.5, 0.0, 2.0]))
        calibrate.unfold(network, 1.5, 2.0, 2, {0: -0.5})
        for layer, (w, b) in zip(layers, raw_state):
            torch.testing.assert_close(layer.weight, w)
            torch.testing.assert_close(layer.bias, b)
        self.assertEqual(calibrate.class_indices({"b": 0.25}, ["a", "b", "dialog"]), {1: 0.25})


class ValidationTexts(unittest.TestCase):
    def test_prose_gets_its_own_larger_share_and_the_choice_is_fixed_by_the_file_ids(self):
        classes = ["Go", "dialog"]
        with tempfile.TemporaryDirectory() as tmp:
            rows = []
            for cls, count, text in (("Go", calibrate.FILES_PER_CLASS + 5, CODE), ("dialog", 90, PROSE_TEXT)):
                for i in range(count):
                    fid = f"{cls}-{i}"
                    open(os.path.join(tmp, fid), "wb").write(text)
                    rows.append({"id": fid, "class": cls})
            where = (lambda fid: os.path.join(tmp, fid))
            files, docs = calibrate.validation_texts(rows, where, classes)
            again = calibrate.validation_texts(list(reversed(rows)), where, classes)
        self.assertEqual(sum(k == 0 for _, k, _ in files), calibrate.FILES_PER_CLASS)
        self.assertEqual(sum(k == 1 for _, k, _ in files), min(90, calibrate.PROSE_FILES))
        self.assertEqual(files, again[0])
        self.assertEqual(docs, again[1])
        self.assertEqual(sum(k == 1 for _, k, _ in docs), calibrate.PROSE_DOCUMENTS)
        self.assertEqual(sum(k == 0 for _, k, _ in docs), calibrate.DOCUMENTS_PER_CLASS)


class GitHubCardSection(unittest.TestCase):
    @staticmethod
    def evaluation(code_rate):
        full = {"code_top1": code_rate, "code_top1_class_mean": 0.5, "code_dialog": 0.0, "prose_dialog": 1.0,
                "code_files": 10, "prose_files": 2, "per_class": {"Go": code_rate, "dialog": 1.0},
                "counts": {"Go": 10, "dialog": 2}}
        short = dict(full, all_top1=0.6)
        docs = {"mixed_found": 0.3, "prose_dialog": 0.9, "mixed": 20, "prose": 30, "prose_from": "test"}
        return {"full": full, "short": short, "documents": docs, "repositories": 4}

    def test_the_section_is_placed_once_and_measured_anew_in_place(self):
        card = "# SCR model card\n\n## Classes\n\ntable\n\n## Peers on the same test files\n\npeers\n\n## Limits\n\nl\n"
        summary = {"Go": {"github": {"projects": 3}}}
        first = evaluate.splice_section(card, evaluate.github_section(self.evaluation(0.25), summary, "2026-12-13"))
        self.assertLess(first.index("## Classes"), first.index("## GitHub test split"))
        self.assertLess(first.index("## GitHub test split"), first.index("## Peers on the same test files"))
        self.assertIn("| Go | 3 | 10 | 25.0 % |", first)
        self.assertIn("prose comes from the packages' test split", first)
        again = evaluate.splice_section(first, evaluate.github_section(self.evaluation(0.75), summary, "2026-12-14"))
        self.assertEqual(again.count("## GitHub test split"), 1)
        self.assertIn("| Go | 3 | 10 | 75.0 % |", again)
        self.assertNotIn("25.0 %", again)
        self.assertEqual(again.replace(evaluate.github_section(self.evaluation(0.75), summary, "2026-12-14"), ""),
                         first.replace(evaluate.github_section(self.evaluation(0.25), summary, "2026-12-13"), ""))
        self.assertTrue(evaluate.splice_section("# card\n", "## GitHub test split\n\nx\n").endswith("x\n"))


    def test_targets_are_judged_on_the_split_named(self):
        rows = [{"id": f"go{i}", "class": "Go", "answer": "Go" if i < 6 else "dialog", "bytes": 400 if i < 4 else 9000}
                for i in range(10)]
        rows += [{"id": "c0", "class": "C", "answer": "C", "bytes": 2000}, {"id": "p0", "class": "dialog",
                                                                          "answer": "dialog", "bytes": 500}]
        full = evaluate.scores(rows)
        self.assertAlmostEqual(full["code_dialog"], 4 / 11)
        self.assertEqual(full["small_code_files"], 4)
        self.assertEqual(full["small_code_top1"], 1.0)
        ev = {"full": full, "short": dict(full, all_top1=0.9),
              "documents": {"mixed_found": 0.8, "prose_dialog": 0.97, "mixed": 20, "prose": 30}}
        summary = {"Go": {"github": {"projects": evaluate.CLASS_MIN_PROJECTS}, "test": {"projects": 1}},
                   "C": {"github": {"projects": 1}, "test": {"projects": evaluate.CLASS_MIN_PROJECTS}}}
        table = evaluate.target_table(ev, summary, "github").split("\n")
        row = {line.split(" | ")[0].lstrip("| "): line for line in table[2:]}
        self.assertIn("Go 60.0 %", row["no class with 8 or more test projects below"])
        self.assertTrue(row["no class with 8 or more test projects below"].endswith("missed |"))
        self.assertTrue(row["top-1 over code files under 1024 bytes"].endswith("| met |"))
        self.assertTrue(row['code files answered "dialog"'].endswith("| missed |"))
        self.assertTrue(row["texts of 100 to 500 bytes, top-1 (all classes)"].endswith("| met |"))
        self.assertTrue(row['prose documents of the same sizes, mode 0, answered "dialog"'].endswith("| missed |"))
        on_packages = evaluate.target_table(ev, summary, "test")
        self.assertIn("| none below | met |", on_packages)

    def test_sizes_come_from_the_listing_and_unlisted_rows_stay_as_they_are(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "a.go")
            open(path, "wb").write(b"x" * 37)
            listing = os.path.join(tmp, "full.tsv")
            open(listing, "w").write(f"p/a\tGo\t{path}\n")
            rows = evaluate.with_sizes([{"id": "p/a", "class": "Go", "answer": "Go"},
                                        {"id": "p/b", "class": "Go", "answer": "Go"}], listing)
        self.assertEqual(rows[0]["bytes"], 37)
        self.assertNotIn("bytes", rows[1])
        self.assertEqual(evaluate.scores(rows)["small_code_files"], 1)

    def test_a_split_without_enough_prose_makes_its_documents_with_the_test_prose(self):
        LONG_PROSE = b"\n\n".join(b" ".join([b"Dear colleagues, the review of item %d moves to Thursday; please "
                                              b"bring the minutes and your notes." % i] * 5) for i in range(12))
        with tempfile.TemporaryDirectory() as cache:
            rows = [{"id": f"gittest-a/{i}", "class": "Python", "project": "gittest-a", "split": "github",
                     "bytes": len(CODE), "path": f"f{i}.py"} for i in range(3)]
            rows += [{"id": f"deb-b/{i}", "class": "dialog", "project": "deb-b", "split": "test",
                      "bytes": len(PROSE_TEXT), "path": f"p{i}.txt"} for i in range(3)]
            for r in rows:
                os.makedirs(os.path.dirname(corpus_index.file_path(cache, r)), exist_ok=True)
                open(corpus_index.file_path(cache, r), "wb").write(CODE if r["class"] == "Python" else LONG_PROSE)
            corpus_index.write_index(cache, rows)
            work = os.path.join(cache, "work")
            self.assertEqual(evaluate.write_documents(cache, work, "github"), "test")
            made = [line.split("\t")[1] for line in open(os.path.join(work, "docs.tsv")).read().split("\n") if line]
            self.assertEqual(set(made), {"Python", "dialog"})
            self.assertEqual(made.count("Python"), evaluate.MIXED_PER_CLASS)


class CardTraining(unittest.TestCase):
    RUNS = [{"run": 1, "score": 0.83, "minutes": 38.2, "trained_on": "cpu A", "epochs": 9},
            {"run": 2, "score": 0.7664, "minutes": 25.5, "trained_on": "cpu B", "epochs": 7, "judge": "gain"}]

    def record(self, kept):
        return {"campaign": self.RUNS, "kept": kept, "epochs": {"asked": 16, "done": 12}, "train_minutes": 63.7,
                "cpu_minutes": 100, "trained_on": "cpu C",
                "not_kept": [{"score": 0.7304, "minutes": 26.1, "epochs": 12, "judge": "gain"}],
                "recipe": {"recipe": {"peak_lr": 0.0015}, "start": {"from": "run2.pt", "sha256": "ab" * 32}}}

    def test_a_kept_start_network_is_described_by_its_own_run_and_the_run_that_did_not_gain(self):
        training = self.record({"epoch": "the start network", "averaged_epochs": 0})
        text = evaluate.epochs_text(training)
        self.assertTrue(text.startswith("7 epochs (26 minutes on cpu B)"), text)
        self.assertIn("run 1: 9 epochs, 38 minutes on cpu A, validation mean 83.00 %", text)
        self.assertIn("run 2: 7 epochs, 26 minutes on cpu B, calibrated gain 76.64 %", text)
        self.assertIn("12 epochs in 26 minutes, calibrated gain 73.04 %, gained nothing and was not kept", text)
        self.assertNotIn("went on from the network of", evaluate.recipe_text(training))

    def test_a_kept_run_is_described_by_its_own_record(self):
        training = self.record({"epoch": 12, "averaged_epochs": 0})
        text = evaluate.epochs_text(training)
        self.assertTrue(text.startswith("12 epochs (26 minutes on cpu C"), text)
        self.assertNotIn("not kept", text)
        self.assertIn("went on from the network of run2.pt", evaluate.recipe_text(training))


class IndexFile(unittest.TestCase):
    def test_rows_written_are_read_back_and_bad_files_are_refused(self):
        with tempfile.TemporaryDirectory() as d:
            corpus_index.write_index(d, [{"id": "p/1", "class": "C", "project": "deb-x", "split": "train",
                                          "bytes": 12, "path": "src/a\tb.c"}])
            rows = corpus_index.read_index(d)
            self.assertEqual(rows, [{"id": "p/1", "class": "C", "project": "deb-x", "split": "train",
                                     "bytes": 12, "path": "src/a b.c"}])
            with open(os.path.join(d, "index.tsv"), "a") as fh:
                fh.write("p/2\tC\tdeb-x\ttrain\n")
            with self.assertRaisesRegex(ValueError, "index.tsv:3: 4 fields"):
                corpus_index.read_index(d)
            with open(os.path.join(d, "index.tsv"), "w") as fh:
                fh.write("id\tclass\n")
            with self.assertRaisesRegex(ValueError, "header"):
                corpus_index.read_index(d)


if __name__ == "__main__":
    unittest.main()
