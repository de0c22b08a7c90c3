"""The network a run starts from when it goes on from an earlier one (--init-from): a checkpoint written by
train.py, or the network of a bundle, read back from its ONNX graph.

A bundle's graph holds the network in its exported form (export.OneHotFront): the first layer's tables as
one [k1 * 97, c1] table with the first layer's bias added to tap 0, and the last layer with the calibration
folded in (scores times a scale, plus a bias on "dialog" and the code classes' own biases). Reading it back
undoes both, so that training goes on from the raw scores the calibration will later be chosen for.
"""
import hashlib
import io
import json
import os

import torch

import calibrate
import quantize
from model import COLUMNS, EMPTY_ROW, SCRModel


# a committed file stays below this; a larger compact checkpoint is cut into PATH, PATH.1, PATH.2, ...
PART_BYTES = 12_000_000


def parts_of(path):
    """The files a checkpoint is stored in: path, then path.1, path.2, ... while they exist."""
    parts = [path]
    while os.path.exists(f"{path}.{len(parts)}"):
        parts.append(f"{path}.{len(parts)}")
    return parts


def file_digest(path):
    """sha256 of a checkpoint's bytes (all its parts): what a resumed run checks to be sure it goes on from the
    same start."""
    h = hashlib.sha256()
    for part in parts_of(path):
        with open(part, "rb") as fh:
            for block in iter(lambda: fh.read(1 << 20), b""):
                h.update(block)
    return h.hexdigest()


def read_checkpoint(path):
    """A checkpoint as torch.save wrote it, joined from its parts where it was cut (compact)."""
    parts = parts_of(path)
    if len(parts) == 1:
        return torch.load(path, map_location="cpu")
    return torch.load(io.BytesIO(b"".join(open(p, "rb").read() for p in parts)), map_location="cpu")


def bundle_calibration(onnx_path):
    """(scale, dialog bias, {class index: own bias}) that the bundle beside onnx_path states in its
    manifest.json, or None."""
    manifest = os.path.join(os.path.dirname(os.path.abspath(onnx_path)), "manifest.json")
    if not os.path.exists(manifest):
        return None
    facts = json.load(open(manifest))
    got = facts.get("calibration")
    if got is None:
        return None
    own = calibrate.class_indices(got.get("class_biases"), facts.get("classes", []))
    return float(got["scale"]), float(got["dialog_bias"]), own


def _initializers(onnx_path):
    import onnx
    from onnx import numpy_helper
    graph = onnx.load(onnx_path).graph
    return quantize.dequantized({i.name: torch.from_numpy(numpy_helper.to_array(i).copy()) for i in graph.initializer})


def from_bundle(onnx_path, dialog, calibration, dropout=0.2):
    """(config, raw state) of the network in a bundle's graph; calibration = (scale, dialog bias[, {class
    index: own bias}]) folded into its last layer, which is taken out again."""
    w = _initializers(onnx_path)
    missing = {"table", "window", "model.conv2.weight", "model.conv3.weight", "model.fc.weight"} - set(w)
    if missing:
        raise ValueError(f"{onnx_path}: not a graph of this network (no {', '.join(sorted(missing))})")
    rows_per_tap = COLUMNS + 1
    taps = w["table"].shape[0] // rows_per_tap
    if taps * rows_per_tap != w["table"].shape[0]:
        raise ValueError(f"{onnx_path}: a first-layer table of {w['table'].shape[0]} rows is not whole taps")
    c1 = w["table"].shape[1]
    stride = int(w["window"][1, 0]) // taps
    config = dict(classes=w["model.fc.weight"].shape[0], c1=c1, k1=taps, s1=stride,
                  c2=w["model.conv2.weight"].shape[0], c3=w["model.conv3.weight"].shape[0],
                  c4=w["model.conv4.weight"].shape[0] if "model.conv4.weight" in w else 0, dropout=dropout)
    tables = w["table"].reshape(taps, rows_per_tap, c1).permute(0, 2, 1).clone()  # [k1, c1, 97]
    bias1 = tables[0, :, EMPTY_ROW].clone()  # the empty row is zero but for the bias folded into tap 0
    tables[0] -= bias1[:, None]
    tables[:, :, EMPTY_ROW] = 0.0
    model = SCRModel(**config)
    state = model.state_dict()
    state["tables"], state["bias1"] = tables, bias1
    for name in state:
        if name.startswith(("conv", "fc")):
            state[name] = w["model." + name].clone()
    model.load_state_dict(state)
    scale, bias, *own = calibration
    calibrate.unfold(model, scale, bias, dialog, own[0] if own else None)
    return config, model.state_dict()


def from_checkpoint(path):
    """(config, raw state) of a train.py checkpoint (or of a compact one): the weights as trained, before any
    calibration, in float32."""
    ckpt = read_checkpoint(path)
    state = ckpt.get("raw_state", ckpt["state"])
    return ckpt["config"], {k: v.float() if v.is_floating_point() else v for k, v in state.items()}


def compact(checkpoint, out, campaign=None):
    """The weights of a checkpoint as trained, in float16, its config and the record of the runs behind it
    (campaign.py): what a later session goes on from
    with --init-from when a training campaign spans sessions (the run's state, with its optimiser, stays in
    the work folder)."""
    config, state = from_checkpoint(checkpoint)
    buffer = io.BytesIO()
    torch.save({"config": config, "state": {k: v.half() if v.is_floating_point() else v for k, v in state.items()},
                "campaign": list(campaign or [])}, buffer)
    data = buffer.getvalue()
    for old in parts_of(out)[1:]:
        os.remove(old)
    for k in range(0, max(len(data), 1), PART_BYTES):
        with open(out if k == 0 else f"{out}.{k // PART_BYTES}", "wb") as fh:
            fh.write(data[k:k + PART_BYTES])


def start_network(path, dialog, calibration=None, dropout=0.2):
    """(config, raw state) to start from: a bundle's .onnx (its calibration from the bundle's manifest.json
    unless given) or a checkpoint."""
    if path.endswith(".onnx"):
        calibration = calibration or bundle_calibration(path)
        if calibration is None:
            raise ValueError(f"{path}: the bundle's manifest.json states no calibration; give it (scale,bias)")
        return from_bundle(path, dialog, calibration, dropout)
    return from_checkpoint(path)


def shape_of(config):
    """What of a config fixes the weights' shapes."""
    shape = {k: v for k, v in config.items() if k != "dropout"}
    if "bag" in shape:
        shape["bag"] = {k: v for k, v in shape["bag"].items() if k != "longest"}
    return shape


def load_start(model, path, dialog, calibration=None):
    """Puts the start network's weights into model, which must have its shape; a CNN alone starts the CNN of
    a network with an n-gram bag, whose bag then starts fresh. The longest n-gram is no part of the shape
    (the same table serves any lengths), so a bag may go on with other lengths."""
    config, state = start_network(path, dialog, calibration, model.config["dropout"])
    target = model.cnn if "bag" in model.config and "bag" not in config else model
    ours, theirs = shape_of(target.config), shape_of(config)
    if ours != theirs:
        raise ValueError(f"{path} holds a network of another shape: {theirs}, not {ours}")
    target.load_state_dict(state)
    return model


if __name__ == "__main__":
    import sys
    if len(sys.argv) != 3:
        sys.exit("usage: warm_start.py CHECKPOINT OUT: the checkpoint's weights in float16, to go on from later")
    compact(sys.argv[1], sys.argv[2])
