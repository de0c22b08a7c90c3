#!/usr/bin/python3
"""train.py end to end on a tiny corpus: an interrupted run resumed gives the very network of a run that
went through, training from exported pools gives it too, and the weights are calibrated and exported as a
bundle with its facts."""
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import calibrate  # noqa: E402
import campaign  # noqa: E402
import corpus_index  # noqa: E402
import documents  # noqa: E402
import fit  # noqa: E402
import labels  # noqa: E402
import warm_start  # noqa: E402
from model import COLUMNS, EMPTY_ROW, POSITIONS, build, front_of, half_table  # noqa: E402
from pieces import FILE, SNIPPET, PoolBuilder, random_windows, rows_of  # noqa: E402

FILES = {
    "Python": [b"import os\n\ndef f%d(x):\n    return [os.path.join(str(y), 'a') for y in range(x)]\n" * 6],
    "C": [b"#include <stdio.h>\nint f%d(int x) { for (int i = 0; i < x; i++) printf(\"%%d\\n\", i); return x; }\n" * 6],
    "dialog": [b"Dear all,\n\nThe meeting about the budget for the next quarter moves to Thursday afternoon.\n\n"
               b"Please send me your notes before then, so that I can put them together.\n\nThanks, Ann\n" * 2],
}


def make_corpus(cache):
    rows = []
    for cls, texts in FILES.items():
        for split in ("train", "val"):
            for i in range(6):
                fid = f"{cls}-{split}/{i}"
                path = os.path.join(cache, "files", fid)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                data = texts[0].replace(b"%d", str(i).encode())
                open(path, "wb").write(data)
                rows.append({"id": fid, "class": cls, "project": f"{cls}-{split}", "split": split,
                             "bytes": len(data), "path": f"f{i}"})
    corpus_index.write_index(cache, rows)


QUIET = os.environ.get("VERBOSE") is None
TINY = ["--epochs", "2", "--per-class", "24", "--channels", "8,8,8", "--documents-per-step", "4",
        "--window-share", "0.5", "--mixed-per-class", "2", "--prose-documents", "2", "--documents-from", "0"]


def train(cache, work, *extra):
    subprocess.run([sys.executable, os.path.join(HERE, "train.py"), "--cache", cache, "--work", work, *TINY,
                    *extra], check=True, stderr=subprocess.DEVNULL if QUIET else None)


def weights(work):
    return torch.load(os.path.join(work, "checkpoint.pt"))["state"]


class Training(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.cache = os.path.join(cls.tmp.name, "corpus")
        make_corpus(cls.cache)
        cls.straight = os.path.join(cls.tmp.name, "straight")
        train(cls.cache, cls.straight, "--train-only")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def assertSameWeights(self, a, b):
        self.assertEqual(a.keys(), b.keys())
        for k in a:
            self.assertTrue(torch.equal(a[k], b[k]), k)

    def test_a_run_stopped_and_resumed_trains_the_same_network(self):
        work = os.path.join(self.tmp.name, "resumed")
        train(self.cache, work, "--train-only", "--stop-after", "1")
        self.assertFalse(os.path.exists(os.path.join(work, "training.json")))
        train(self.cache, work, "--train-only", "--resume")
        self.assertSameWeights(weights(self.straight), weights(work))
        history = json.load(open(os.path.join(work, "training.json")))["history"]
        straight = json.load(open(os.path.join(self.straight, "training.json")))["history"]
        self.assertEqual([h["train_loss"] for h in history], [h["train_loss"] for h in straight])
        self.assertTrue(all(h["document_loss"] is not None for h in history))

    def test_resume_refuses_a_state_of_other_settings(self):
        work = os.path.join(self.tmp.name, "other")
        train(self.cache, work, "--train-only", "--stop-after", "1")
        with self.assertRaises(subprocess.CalledProcessError):
            train(self.cache, work, "--train-only", "--resume", "--per-class", "30")

    def test_exported_pools_train_the_same_network_without_the_corpus(self):
        pools = os.path.join(self.tmp.name, "pools")
        train(self.cache, pools, "--export-pools")
        work = os.path.join(self.tmp.name, "elsewhere")
        train(os.path.join(self.tmp.name, "no-corpus"), work, "--train-only", "--pools", pools)
        self.assertSameWeights(weights(self.straight), weights(work))

    def test_rows_made_on_the_device_are_the_pool_rows(self):
        text = FILES["Python"][0] * 3 + FILES["C"][0]
        builder = PoolBuilder()
        for label, kind, part in ((0, FILE, text), (1, SNIPPET, text[:150])):
            builder.add(documents.text_pieces(part, random.Random(1)), label, kind)
        pool = builder.build()
        rows = fit.DeviceRows(pool, torch.device("cpu"))
        idx = np.array([0, len(pool.lengths) - 1, 1, 0])
        np.testing.assert_array_equal(rows(idx).numpy(), rows_of(pool.cols[idx], pool.lengths[idx]))
        starts, spans = random_windows(pool.lengths[idx], np.random.RandomState(2), 1.0)
        np.testing.assert_array_equal(rows(idx, starts, spans).numpy(),
                                      rows_of(pool.cols[idx], pool.lengths[idx], starts, spans))

    def test_calibration_and_export_write_the_bundle(self):
        work = os.path.join(self.tmp.name, "bundle-work")
        bundle = os.path.join(self.tmp.name, "bundle")
        train(self.cache, work, "--bundle", bundle)
        manifest = json.load(open(os.path.join(bundle, "manifest.json")))
        classes = open(os.path.join(bundle, "code.txt")).read().split("\n")[:-1]
        self.assertEqual(manifest["class_count"], len(classes))
        self.assertEqual(classes[-1], "dialog")
        calibration = json.load(open(os.path.join(work, "training.json")))["calibration"]
        self.assertGreater(calibration["documents"], 0)
        self.assertIn("mixed_documents", calibration["after"])
        self.assertGreater(os.path.getsize(os.path.join(bundle, "SCR.onnx")), 1000)
        self.assertEqual(manifest["calibration"],
                         {k: calibration[k] for k in ("scale", "dialog_bias", "class_biases")})
        self.assertEqual(calibration["budget"], 0.02)
        self.assertEqual(len(calibration["curve"]), 14 * 25)  # every pair of the grid, with its trade-off

    def test_a_network_with_an_ngram_bag_trains_calibrates_and_exports(self):
        work = os.path.join(self.tmp.name, "bag-work")
        bundle = os.path.join(self.tmp.name, "bag")
        train(self.cache, work, "--bundle", bundle, "--bag", "4096,8,4,16", "--calibration", "1.5,0.5")
        ckpt = torch.load(os.path.join(work, "checkpoint.pt"))
        self.assertEqual(ckpt["config"]["bag"], {"buckets": 4096, "dim": 8, "longest": 4, "hidden": 16})
        model = build(ckpt["config"])
        model.load_state_dict(ckpt["raw_state"])
        self.assertGreater(float(model.bag.table[1:].abs().sum()), 0.0)
        self.assertEqual(float(model.bag.table[0].abs().sum()), 0.0)  # the padding row never trains
        import onnx
        graph = onnx.load(os.path.join(bundle, "SCR.onnx")).graph
        self.assertIn("Mod", {n.op_type for n in graph.node})
        self.assertEqual([i.name for i in graph.input], ["feature4"])
        # a CNN alone starts the CNN of a network with a bag; a compact checkpoint (float16) is a start too
        started = os.path.join(self.tmp.name, "bag-from-cnn")
        train(self.cache, started, "--train-only", "--bag", "4096,8,4", "--init-from",
              os.path.join(self.straight, "checkpoint.pt"), "--epochs", "1")
        small = os.path.join(self.tmp.name, "compact.pt")
        warm_start.compact(os.path.join(started, "checkpoint.pt"), small)
        config, state = warm_start.start_network(small, labels.CLASSES.index("dialog"))
        self.assertEqual(config["bag"]["buckets"], 4096)
        full = torch.load(os.path.join(started, "checkpoint.pt"))["state"]
        torch.testing.assert_close(state["bag.table"], full["bag.table"], atol=1e-3, rtol=1e-3)
        # the longest n-gram shapes no weight: a bag goes on with other lengths
        train(self.cache, os.path.join(self.tmp.name, "from-compact"), "--train-only", "--bag", "4096,8,3",
              "--init-from", small, "--epochs", "1")
        with self.assertRaises(subprocess.CalledProcessError):
            train(self.cache, os.path.join(self.tmp.name, "other-table"), "--train-only", "--bag", "2048,8,3",
                  "--init-from", small, "--epochs", "1")

    def test_a_bag_trained_alone_joins_a_cnn_trained_apart_into_one_network_that_exports(self):
        with self.assertRaises(subprocess.CalledProcessError):  # no graph of its own to export
            train(self.cache, os.path.join(self.tmp.name, "alone-export"), "--channels", "0", "--bag", "4096,8,3")
        alone = os.path.join(self.tmp.name, "bag-alone")
        train(self.cache, alone, "--train-only", "--channels", "0", "--bag", "4096,8,3")
        joined = os.path.join(self.tmp.name, "joined.pt")
        cnn_ckpt, bag_ckpt = os.path.join(self.straight, "checkpoint.pt"), os.path.join(alone, "checkpoint.pt")
        out = subprocess.run([sys.executable, os.path.join(HERE, "join.py"), "--cnn", cnn_ckpt, "--bag", bag_ckpt,
                              "--pools", self.straight, "--out", joined], check=True, capture_output=True).stdout
        report = json.loads(out)
        self.assertEqual(set(report), {"cnn", "bag", "joined", "train_minutes"})
        config, state = warm_start.start_network(joined, labels.CLASSES.index("dialog"))
        network, parts = build(config).eval(), [build(torch.load(p)["config"]).eval() for p in (cnn_ckpt, bag_ckpt)]
        network.load_state_dict(state)
        for part, path in zip(parts, (self.straight, alone)):
            part.load_state_dict(weights(path))
        rows = torch.randint(0, EMPTY_ROW + 1, (3, POSITIONS))
        torch.testing.assert_close(network.forward_rows(rows),
                                   parts[0].forward_rows(rows) + parts[1].forward_rows(rows))
        bundle = os.path.join(self.tmp.name, "joined-bundle")
        subprocess.run([sys.executable, os.path.join(HERE, "train.py"), "--cache", self.cache, "--work",
                        os.path.join(self.tmp.name, "joined-work"), "--bundle", bundle, "--recalibrate",
                        "--init-from", joined, "--calibration", "1.0,0.0"], check=True,
                       stderr=subprocess.DEVNULL if QUIET else None)
        self.assertTrue(os.path.exists(os.path.join(bundle, "SCR.onnx")))

    def test_an_int8_export_quantizes_the_convolutions_and_a_float_export_undoes_it(self):
        work = os.path.join(self.tmp.name, "int8-work")
        bundle = os.path.join(self.tmp.name, "int8")
        train(self.cache, work, "--bundle", bundle, "--bag", "4096,8,4,16", "--calibration", "1.5,0.5", "--int8")
        ckpt = torch.load(os.path.join(work, "checkpoint.pt"))
        self.assertEqual(len(ckpt["int8_scales"]), 3)  # the first convolution's input, then each one's output
        import onnx
        graph = onnx.load(os.path.join(bundle, "SCR.onnx")).graph
        ops = [n.op_type for n in graph.node]
        self.assertEqual(ops.count("Conv"), 2)
        self.assertEqual(ops.count("QuantizeLinear"), 4)
        kinds = {i.name: i.data_type for i in graph.initializer}
        self.assertIn(onnx.TensorProto.INT8, kinds.values())
        self.assertNotIn("cnn.model.conv2.weight", kinds)  # the float weights are gone from the file
        manifest = json.load(open(os.path.join(bundle, "manifest.json")))
        self.assertIn("int8", manifest["precision"])
        train(self.cache, work, "--bundle", bundle, "--bag", "4096,8,4,16", "--export-only")
        self.assertNotIn("int8_scales", torch.load(os.path.join(work, "checkpoint.pt")))
        self.assertNotIn("QuantizeLinear", {n.op_type for n in onnx.load(os.path.join(bundle, "SCR.onnx")).graph.node})
        self.assertNotIn("int8", json.load(open(os.path.join(bundle, "manifest.json")))["precision"])

    def test_a_bundle_recalibrated_as_it_is_keeps_its_weights_and_its_training_record(self):
        work = os.path.join(self.tmp.name, "first-work")
        bundle = os.path.join(self.tmp.name, "first")
        train(self.cache, work, "--bundle", bundle)
        before = json.load(open(os.path.join(bundle, "manifest.json")))
        again = os.path.join(self.tmp.name, "again")
        again_work = os.path.join(self.tmp.name, "again-work")
        train(self.cache, again_work, "--recalibrate", "--init-from", os.path.join(bundle, "SCR.onnx"),
              "--bundle", again)
        training = json.load(open(os.path.join(again_work, "training.json")))
        self.assertEqual(training["recalibrated"]["sha256"], warm_start.file_digest(os.path.join(bundle, "SCR.onnx")))
        self.assertEqual(training["recalibrated"]["calibration"], before["calibration"])
        after = json.load(open(os.path.join(again, "manifest.json")))
        self.assertEqual(after["training_data"], before["training_data"])
        self.assertEqual(after["calibration"],
                         {k: training["calibration"][k] for k in ("scale", "dialog_bias", "class_biases")})
        # the same raw network under it: the same calibration chosen, the same graph
        ckpt = torch.load(os.path.join(work, "checkpoint.pt"))
        config, state = warm_start.start_network(os.path.join(again, "SCR.onnx"), labels.CLASSES.index("dialog"))
        for name, raw in ckpt["raw_state"].items():
            if name == "tables":
                state[name], raw = state[name][..., :-1], raw[..., :-1]
            if name in state:
                torch.testing.assert_close(state[name], raw, atol=1e-4, rtol=1e-4, msg=name)

    def test_a_bundle_reads_back_as_the_raw_network_it_was_exported_from(self):
        work = os.path.join(self.tmp.name, "readback-work")
        bundle = os.path.join(self.tmp.name, "readback")
        train(self.cache, work, "--bundle", bundle, "--calibration", "1.5,0.75")
        ckpt = torch.load(os.path.join(work, "checkpoint.pt"))
        calibration = ckpt["calibration"]
        self.assertEqual((calibration["scale"], calibration["dialog_bias"], calibration["given"]), (1.5, 0.75, True))
        config, state = warm_start.start_network(os.path.join(bundle, "SCR.onnx"), labels.CLASSES.index("dialog"))
        self.assertEqual({k: v for k, v in config.items() if k != "dropout"},
                         {k: v for k, v in ckpt["config"].items() if k != "dropout"})
        for name, raw in ckpt["raw_state"].items():
            if name == "tables":  # the empty row's entries are never read (row_mask), so never exported
                state[name], raw = state[name][..., :-1], raw[..., :-1]
            if name in state:
                torch.testing.assert_close(state[name], raw, atol=1e-5, rtol=1e-5, msg=name)

        # an int8 bundle reads back as its integers times their scales: within half a step of the raw weights
        int8 = os.path.join(self.tmp.name, "readback-int8")
        train(self.cache, work, "--bundle", int8, "--export-only", "--int8")
        _, back = warm_start.start_network(os.path.join(int8, "SCR.onnx"), labels.CLASSES.index("dialog"))
        for name in ("conv2.weight", "conv3.weight"):
            step = float(ckpt["raw_state"][name].abs().max()) / 127
            torch.testing.assert_close(back[name], ckpt["raw_state"][name], atol=step / 2 + 1e-6, rtol=0, msg=name)

        started = os.path.join(self.tmp.name, "from-bundle")
        train(self.cache, started, "--train-only", "--init-from", os.path.join(bundle, "SCR.onnx"),
              "--peak-lr", "1e-4")
        self.assertEqual(json.load(open(os.path.join(started, "training.json")))["recipe"]["start"]["sha256"],
                         warm_start.file_digest(os.path.join(bundle, "SCR.onnx")))
        with self.assertRaises(subprocess.CalledProcessError):
            train(self.cache, os.path.join(self.tmp.name, "other-shape"), "--train-only", "--init-from",
                  os.path.join(bundle, "SCR.onnx"), "--channels", "8,8,16")

    def test_a_compact_checkpoint_above_the_file_limit_is_cut_into_parts_that_read_back_whole(self):
        out = os.path.join(self.tmp.name, "cut.pt")
        limit, warm_start.PART_BYTES = warm_start.PART_BYTES, 4000
        try:
            warm_start.compact(os.path.join(self.straight, "checkpoint.pt"), out, [{"run": 1}])
        finally:
            warm_start.PART_BYTES = limit
        parts = warm_start.parts_of(out)
        self.assertGreater(len(parts), 2)
        self.assertTrue(all(os.path.getsize(p) <= 4000 for p in parts))
        config, state = warm_start.from_checkpoint(out)
        _, whole = warm_start.from_checkpoint(os.path.join(self.straight, "checkpoint.pt"))
        for name in whole:
            torch.testing.assert_close(state[name], whole[name], atol=2e-3, rtol=1e-3, msg=name)
        self.assertEqual(campaign.earlier_runs(out), [{"run": 1}])
        warm_start.compact(os.path.join(self.straight, "checkpoint.pt"), out)  # one file again: no stale parts
        self.assertEqual(warm_start.parts_of(out), [out])

    def test_a_campaign_goes_on_from_its_best_run_and_counts_every_run_behind_the_network(self):
        work, model = os.path.join(self.tmp.name, "campaign"), os.path.join(self.tmp.name, "campaign-model")
        start, kept = os.path.join(self.tmp.name, "start.pt"), os.path.join(self.tmp.name, "kept.pt")
        # a start network that answers one class for everything, so that the runs from it gain on it
        blank = torch.load(os.path.join(self.straight, "checkpoint.pt"))
        for key in ("state", "raw_state"):
            if key in blank:
                blank[key]["fc.weight"].zero_()
                blank[key]["fc.bias"].zero_()
        torch.save(blank, os.path.join(self.tmp.name, "blank.pt"))
        warm_start.compact(os.path.join(self.tmp.name, "blank.pt"), start,
                           [{"run": 1, "score": -1.0, "minutes": 3.0, "trained_on": "x86_64 CPU, 2 threads"}])

        def run_campaign():
            subprocess.run([sys.executable, os.path.join(HERE, "campaign.py"), "--work", work, "--model", model,
                            "--start", start, "--max-runs", "2", "--gain", "-1", "--commit-to", kept, "--",
                            "--cache", self.cache, *TINY], check=True, stderr=subprocess.DEVNULL if QUIET else None)
        run_campaign()
        training = json.load(open(os.path.join(model, "training.json")))
        runs = training["campaign"]
        self.assertEqual([r["run"] for r in runs][:1], [1])
        self.assertIn(len(runs), (2, 3))  # the start's run, then the local runs up to the best one
        self.assertAlmostEqual(training["train_minutes"], sum(r["minutes"] for r in runs), places=6)
        self.assertGreaterEqual(training["cpu_minutes"], 3.0 * 2)
        second = json.load(open(os.path.join(work, "run2", "training.json")))
        self.assertEqual(second["recipe"]["start"]["sha256"],
                         warm_start.file_digest(os.path.join(work, "run1", "checkpoint.pt")))
        self.assertEqual(torch.load(kept)["campaign"], runs)
        # called again, a finished campaign trains nothing more
        before = os.path.getmtime(os.path.join(work, "run2", "checkpoint.pt"))
        run_campaign()
        self.assertEqual(os.path.getmtime(os.path.join(work, "run2", "checkpoint.pt")), before)
        # runs that do not beat the runs behind the start leave the start network as the kept one
        behind = [{"run": 1, "score": 2.0, "minutes": 3.0, "trained_on": "x86_64 CPU, 2 threads"}]
        again = os.path.join(self.tmp.name, "campaign-start-kept")
        record = campaign.finish([campaign.run_record(os.path.join(work, "run1"))], behind, work, again, start)
        self.assertEqual(record["campaign"], behind)
        self.assertEqual(len(record["not_kept"]), 1)
        kept = torch.load(os.path.join(again, "checkpoint.pt"))
        torch.testing.assert_close(kept["raw_state"]["fc.weight"], torch.load(start)["state"]["fc.weight"].float())
        self.assertEqual(kept["classes"], labels.CLASSES)

    def test_a_campaign_judges_the_start_network_on_its_own_validation_texts(self):
        work, model = os.path.join(self.tmp.name, "anew-campaign"), os.path.join(self.tmp.name, "anew-model")
        start = os.path.join(self.tmp.name, "anew-start.pt")
        # a record behind the start that no run could beat, as from a corpus whose validation texts were easier
        warm_start.compact(os.path.join(self.straight, "checkpoint.pt"), start,
                           [{"run": 1, "score": 5.0, "minutes": 3.0, "trained_on": "x86_64 CPU, 1 threads"}])
        subprocess.run([sys.executable, os.path.join(HERE, "campaign.py"), "--work", work, "--model", model,
                        "--start", start, "--max-runs", "2", "--gain", "-1", "--", "--cache", self.cache, *TINY],
                       check=True, stderr=subprocess.DEVNULL if QUIET else None)
        first = json.load(open(os.path.join(work, "run1", "training.json")))
        self.assertTrue(0.0 <= first["start_val_score"] <= 1.0)
        # judged against the start's own score, run 1 gains at least -1 point, so run 2 trains
        self.assertTrue(os.path.exists(os.path.join(work, "run2", "training.json")))
        training = json.load(open(os.path.join(model, "training.json")))
        scores = [campaign.run_record(os.path.join(work, f"run{k}"))["score"] for k in (1, 2)]
        if max(scores) > first["start_val_score"]:
            kept_run = scores.index(max(scores)) + 1
            self.assertEqual(training["campaign"][0]["score"], 5.0)  # the run behind is still counted
            self.assertEqual(len(training["campaign"]), 1 + kept_run)
        else:
            self.assertEqual(training["kept"]["epoch"], "the start network")

    def test_a_campaign_judged_by_gain_compares_its_run_with_the_start_network_judged_alike(self):
        work, model = os.path.join(self.tmp.name, "gain-campaign"), os.path.join(self.tmp.name, "gain-model")
        start = os.path.join(self.tmp.name, "gain-start.pt")
        # the record behind the start was judged by the validation mean, on another scale than the gain: below
        # any gain, so that a rule comparing with it would keep a run that does not beat the start network
        warm_start.compact(os.path.join(self.straight, "checkpoint.pt"), start,
                           [{"run": 1, "score": -5.0, "minutes": 3.0, "trained_on": "x86_64 CPU, 1 threads"}])
        subprocess.run([sys.executable, os.path.join(HERE, "campaign.py"), "--work", work, "--model", model,
                        "--start", start, "--max-runs", "1", "--judge", "gain", "--", "--cache", self.cache, *TINY],
                       check=True, stderr=subprocess.DEVNULL if QUIET else None)
        start_gain = json.load(open(os.path.join(work, "start-judged.json")))["gain"]
        run_gain = json.load(open(os.path.join(work, "run1", "judged.json")))["gain"]
        self.assertTrue(0.0 <= start_gain <= 1.0 and 0.0 <= run_gain <= 1.0)
        training = json.load(open(os.path.join(model, "training.json")))
        if run_gain > start_gain:  # kept: the run, recorded with its gain and its validation mean
            self.assertEqual(training["campaign"][-1]["score"], run_gain)
            self.assertIn("validation_mean", training["campaign"][-1])
        else:
            self.assertEqual(training["kept"]["epoch"], "the start network")
        # the start network's gain is what calibration gives it
        config, state = warm_start.from_checkpoint(start)
        network = build(config)
        network.load_state_dict(state)
        half_table(network)
        rows = corpus_index.of_split(corpus_index.read_index(self.cache), "val")
        chosen = calibrate.choose(network.eval(), rows, lambda fid: os.path.join(self.cache, "files", fid),
                                  labels.CLASSES)
        self.assertAlmostEqual(start_gain, calibrate.gain(chosen["after"]), places=9)


class TrainingRows(unittest.TestCase):
    def test_training_leaves_compiled_javascript_out_and_other_splits_keep_it(self):
        import train as train_module
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        cache = tmp.name
        os.makedirs(os.path.join(cache, "files"))
        compiled = b'"use strict";\nObject.defineProperty(exports, "__esModule", { value: true });\n'
        rows = []
        files = (("JavaScript", "train", compiled), ("JavaScript", "train", b"let a = 1;\n"),
                 ("JavaScript", "val", compiled), ("TypeScript", "train", compiled))
        for i, (cls, split, data) in enumerate(files):
            rows.append({"id": f"f{i}", "class": cls, "split": split})
            with open(os.path.join(cache, "files", f"f{i}"), "wb") as fh:
                fh.write(data)
        kept = train_module.without_compiled_javascript(rows, cache)
        self.assertEqual([r["id"] for r in kept], ["f1", "f2", "f3"])


class CampaignRule(unittest.TestCase):
    def test_runs_go_on_while_the_last_gains_enough_over_every_earlier_one(self):
        rec = [{"score": s} for s in (0.80, 0.81, 0.812)]
        self.assertTrue(campaign.decide([], 0.003, 8))
        self.assertTrue(campaign.decide(rec[:1], 0.003, 8))  # a second run always tells whether it gains
        self.assertTrue(campaign.decide(rec[:2], 0.003, 8))
        self.assertFalse(campaign.decide(rec, 0.003, 8))  # 0.2 points: stop
        self.assertFalse(campaign.decide(rec[:2], 0.003, 2))  # the cap
        self.assertFalse(campaign.decide([{"score": 0.9}, {"score": 0.95}, {"score": 0.94}], 0.003, 8))
        # a campaign going on from a committed network weighs its first run against the runs behind it
        self.assertFalse(campaign.decide([{"score": 0.81}], 0.003, 8, behind=[{"score": 0.83}]))
        self.assertTrue(campaign.decide([{"score": 0.84}], 0.003, 8, behind=[{"score": 0.83}]))

    def test_cpu_minutes_count_the_threads_a_run_trained_on(self):
        self.assertEqual(campaign.cpu_minutes({"minutes": 10, "trained_on": "x86_64 CPU, 2 threads (PyTorch 1.13)"}), 20)
        self.assertEqual(campaign.cpu_minutes({"minutes": 10, "trained_on": "NVIDIA A10 (PyTorch 2.1)"}), 10)


class BagGraph(unittest.TestCase):
    """The exported bag computes its hashes and its mean in other operators than training does."""

    def graph_and_network(self, rows):
        torch.manual_seed(3)
        model = build(dict(classes=6, c1=8, c2=8, c3=8, c4=0, dropout=0.0,
                           bag=dict(buckets=1 << 17, dim=4, longest=6, hidden=8))).eval()
        half_table(model)  # as calibration leaves it, and as the graph stores it
        self.model = model
        feature4 = torch.zeros(1, POSITIONS, COLUMNS)
        filled = [c for c in rows if c != EMPTY_ROW]
        feature4[0, torch.arange(len(filled)), torch.tensor(filled, dtype=torch.long)] = 1.0
        padded = torch.tensor(filled + [EMPTY_ROW] * (POSITIONS - len(filled)))[None]
        with torch.no_grad():
            return front_of(model)(feature4), model.forward_rows(padded), model.bag.forward_rows(padded)

    def test_the_graph_scores_as_the_network_from_one_row_to_a_full_piece(self):
        for filled in (1, 2, 5, 6, 7, 509, 510):
            rows = [(i * 37 + filled) % COLUMNS for i in range(filled)]
            graph, network, _ = self.graph_and_network(rows)
            torch.testing.assert_close(graph, network, atol=1e-4, rtol=1e-4, msg=f"{filled} rows")

    def test_a_piece_with_no_row_filled_gets_the_bag_of_nothing_not_a_division_by_zero(self):
        graph, network, bag = self.graph_and_network([])
        self.assertTrue(torch.isfinite(graph).all())
        torch.testing.assert_close(graph, network, atol=1e-4, rtol=1e-4)
        # the empty mean is the zero vector: the bag answers its layers' biases alone
        zero_mean = torch.relu(self.model.bag.hidden.bias) @ self.model.bag.out.weight.t() + self.model.bag.out.bias
        torch.testing.assert_close(bag[0], zero_mean.detach(), atol=1e-5, rtol=0)


class Int8(unittest.TestCase):
    """The int8 graph's arithmetic in torch, against the float network it approximates."""

    def setUp(self):
        torch.manual_seed(5)
        self.model = build(dict(classes=6, c1=8, c2=16, c3=16, c4=16, dropout=0.0)).eval()
        self.rows = torch.randint(0, COLUMNS, (64, POSITIONS))

    def test_scales_cover_the_activations_and_the_simulation_stays_near_the_network(self):
        import quantize
        scales = quantize.measure_scales(self.model, self.rows.numpy())
        self.assertEqual(len(scales), 4)
        self.assertTrue(all(s > 0 for s in scales))
        with torch.no_grad():
            exact = self.model.forward_rows(self.rows)
            simulated = quantize.Simulated(self.model, scales).forward_rows(self.rows)
        spread = float(exact.std())
        self.assertLess(float((simulated - exact).abs().mean()), 0.05 * spread)
        # a scale taken from the wrong layer must show: the simulation is not just the float network
        swapped = quantize.Simulated(self.model, scales[::-1])
        with torch.no_grad():
            self.assertGreater(float((swapped.forward_rows(self.rows) - exact).abs().mean()), 0.05 * spread)

    def test_the_graph_keeps_each_weight_within_half_a_step_of_its_channel_scale(self):
        import onnx
        from onnx import numpy_helper
        import quantize
        from model import OneHotFront
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "g.onnx")
            torch.onnx.export(OneHotFront(self.model), torch.zeros(1, POSITIONS, COLUMNS), path,
                              input_names=["feature4"], output_names=["de_pred"], opset_version=13)
            graph = quantize.qdq_graph(onnx.load(path), self.model, [0.1, 0.2, 0.3, 0.4])
            onnx.checker.check_model(graph)
        inits = {i.name: numpy_helper.to_array(i) for i in graph.graph.initializer}
        for name in ("conv2", "conv3", "conv4"):
            weight = getattr(self.model, name).weight.detach().numpy()
            q, scale = inits[f"model.{name}.weight.int8"], inits[f"model.{name}.weight.scale"]
            self.assertEqual(q.dtype, np.int8)
            self.assertLessEqual(float(np.abs(q * scale[:, None, None] - weight).max()), float(scale.max()) / 2 + 1e-7)
        with self.assertRaises(ValueError):  # the residual blocks have no int8 form
            quantize.convolutions(build(dict(classes=6, c1=8, c2=16, c3=16, c4=0, dropout=0.0, separable=2)))


if __name__ == "__main__":
    unittest.main()
