"""The bundle: the exported ONNX graph with its facts in the metadata, the class file and manifest.json."""
import datetime
import json
import os

import numpy as np
import torch

import prep
import quantize
from model import front_of

SEED = 20231018
FORMAT_VERSION = 1


def check_front(front, model, tries=8):
    """The exported graph must score one-hot rows as the trained network scores their indices."""
    rng = np.random.RandomState(SEED)
    for _ in range(tries):
        filled = rng.randint(1, prep.POSITIONS + 1)
        rows = np.full(prep.POSITIONS, prep.COLUMNS, dtype=np.int64)
        rows[:filled] = rng.randint(0, prep.COLUMNS, filled)
        feature4 = torch.zeros(1, prep.POSITIONS, prep.COLUMNS)
        feature4[0, np.arange(filled), rows[:filled]] = 1.0
        with torch.no_grad():
            gap = float((front(feature4) - model.forward_rows(torch.from_numpy(rows)[None])).abs().max())
        if gap > 1e-3:
            raise SystemExit(f"exported graph differs from the network by {gap}")


def precision_of(model, int8_scales=None):
    """What the graph export() writes for model computes in which precision: a fact of the bundle, stated in
    the graph's metadata and the manifest."""
    parts = ["convolutions after the first layer int8 (weights per channel, activations uint8)"
             if int8_scales else "convolutions float32"]
    if "bag" in model.config:
        parts.append("n-gram table float16, summed in float32")
    return "; ".join(parts + ["the rest float32"])


def export(model, classes, bundle, facts, int8_scales=None):
    """Writes SCR.onnx and code.txt into the bundle; with int8_scales, the convolutions in int8 (quantize.py)."""
    model.eval()
    front = front_of(model).eval()
    check_front(front, model)
    dummy = torch.zeros(1, prep.POSITIONS, prep.COLUMNS)
    path = os.path.join(bundle, "SCR.onnx")
    torch.onnx.export(front, dummy, path, input_names=["feature4"], output_names=["de_pred"], opset_version=13,
                      do_constant_folding=True)
    import onnx
    m = onnx.load(path)
    if int8_scales:
        quantize.qdq_graph(m, model, int8_scales)
    for key, value in facts.items():
        prop = m.metadata_props.add()
        prop.key, prop.value = key, str(value)
    m.producer_name = "quorvel-training"
    onnx.checker.check_model(m)
    onnx.save(m, path)
    with open(os.path.join(bundle, "code.txt"), "w") as fh:
        fh.write("\n".join(classes) + "\n")
    return path


def write_manifest(bundle, facts, classes, cache, training):
    """manifest.json: the facts a loader or a reader of the bundle needs, and what the model was trained on."""
    summary_path = os.path.join(cache, "summary.json")
    corpus = json.load(open(summary_path)) if os.path.exists(summary_path) else {}
    per_class = {c: {side: e[side] for side in ("train", "val", "test", "github") if side in e}
                 for c, e in corpus.get("summary", {}).items()}
    cal = training.get("calibration")
    manifest = {
        "generated_by": "training/train.py",
        "format_version": facts["format_version"],
        "model": "SCR.onnx", "class_file": "code.txt",
        "alphabet": facts["alphabet"], "piece_bytes": prep.PIECE_BYTES,
        "input": {"name": "feature4", "type": "float32", "shape": [1, prep.POSITIONS, prep.COLUMNS]},
        "output": {"name": "de_pred", "type": "float32", "shape": [1, len(classes)],
                   "meaning": "raw score per class, summed by the library before softmax"},
        "opset": 13, "class_count": len(classes), "classes": classes,
        "precision": facts["precision"],
        # folded into the last layer: scores = scale * raw scores, plus dialog_bias on "dialog" and a code
        # class's own bias (class_biases) on that class
        "calibration": {"scale": cal["scale"], "dialog_bias": cal["dialog_bias"],
                        "class_biases": cal.get("class_biases", {})} if cal else None,
        # a network recalibrated as it is keeps the record of the corpus it learned from
        "training_data": training.get("training_data") or {
            "sources": "training/manifest (Debian bookworm source and binary packages, npm packages, GitHub "
                       "repositories)",
            "projects": corpus.get("projects"), "files_per_class": per_class,
            "training_minutes": round(training.get("train_minutes", 0.0), 1),
            "trained_on": training.get("trained_on", "this machine's CPU"),
            "seed": SEED},
        "date": facts["date"],
    }
    with open(os.path.join(bundle, "manifest.json"), "w") as fh:
        json.dump(manifest, fh, indent=1)
        fh.write("\n")


def bundle_facts(classes, cache, model, int8_scales=None):
    """The facts written into the graph's metadata (and checked by the library at load) of the bundle that
    export() writes for model with int8_scales."""
    facts = {"format_version": FORMAT_VERSION, "alphabet": prep.ALPHABET.decode(), "piece_bytes": prep.PIECE_BYTES,
             "input": "feature4 float [1,510,96]", "output": f"de_pred float [1,{len(classes)}]",
             "classes": len(classes), "class_file": "code.txt",
             "date": datetime.date.today().isoformat(), "precision": precision_of(model, int8_scales)}
    summary_path = os.path.join(cache, "summary.json")
    if os.path.exists(summary_path):
        summary = json.load(open(summary_path))
        files = sum(e["train"]["files"] for e in summary["summary"].values())
        facts["training_data"] = (f"{files} training files from {summary['projects']} projects (Debian bookworm "
                                  f"source and binary packages, npm packages, GitHub repositories, training/manifest)")
    return facts
