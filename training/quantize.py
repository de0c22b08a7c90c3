"""The CNN's convolutions in int8: measured activation scales, the QDQ graph, and the same arithmetic in torch.

Each convolution after the first layer gets its input as uint8 (zero point 0: what it reads comes out of a
ReLU and max pooling, so it is never negative) and its weights as int8, symmetric, one scale per output
channel; its bias is int32 at the product of the two scales. ONNX Runtime fuses each DequantizeLinear ->
Conv -> (Relu) -> QuantizeLinear group into one QLinearConv and runs the max pooling between two of them on
the uint8 values, so one scale serves a convolution's output and the next one's input. The last
convolution's output is dequantized before the global pooling. The n-gram bag, the first layer (table
look-ups) and the last Gemm stay as they are.

`Simulated` computes what that graph computes, with the same rounding, for the fixtures and for measuring
what the quantization costs in accuracy before anything is exported.
"""
import numpy as np
import torch
from torch import nn

# share of the activations a scale keeps unclipped: the largest few are rare, and resolution matters more
QUANTILE = 0.99999
SAMPLE_ROWS = 4000


def convolutions(cnn):
    """The CNN's convolutions after its first layer, in order, with their names in the exported graph."""
    if getattr(cnn, "blocks", None) is not None:
        raise ValueError("the int8 graph covers the plain convolutions only")
    return [("conv2", cnn.conv2), ("conv3", cnn.conv3)] + ([("conv4", cnn.conv4)] if cnn.conv4 is not None else [])


def cnn_of(model):
    return model.cnn if hasattr(model, "cnn") else model


def measure_scales(model, rows):
    """Activation scales [input of the first convolution, output of each convolution], from rows [N, 510]."""
    cnn = cnn_of(model)
    convs = convolutions(cnn)
    seen = [[] for _ in range(len(convs) + 1)]
    hooks = [convs[0][1].register_forward_hook(lambda m, i, o: seen[0].append(i[0].flatten()))]
    for k, (_, conv) in enumerate(convs):
        hooks.append(conv.register_forward_hook(lambda m, i, o, k=k: seen[k + 1].append(torch.relu(o).flatten())))
    model.eval()
    try:
        with torch.no_grad():
            for start in range(0, len(rows), 256):
                model.forward_rows(torch.as_tensor(rows[start:start + 256]))
    finally:
        for h in hooks:
            h.remove()
    scales = []
    for values in seen:
        v = torch.cat(values)  # torch.quantile takes at most 2^24 values: a fixed sample of them
        v = v[torch.randperm(len(v), generator=torch.Generator().manual_seed(0))[:1 << 24]]
        scales.append(max(float(torch.quantile(v, QUANTILE)), 1e-6) / 255.0)
    return scales


def sample_rows(files, limit=SAMPLE_ROWS):
    """Up to `limit` pieces' rows [N, 510] of the given files [(path, class, key)], a few of each file."""
    import prep
    per_file = max(1, limit // max(len(files), 1))
    rows = []
    for path, _, _ in files:
        pieces = prep.text_pieces(open(path, "rb").read())
        rows += [prep.rows(p) for p in pieces[:per_file]]
    return np.stack(rows[:limit])


def quantized(conv, input_scale):
    """(int8 weights, their float32 scale per output channel, int32 bias, its float32 scale) of a convolution
    whose input has input_scale: the numbers both the graph and the simulation use."""
    weight, bias = conv.weight.detach(), conv.bias.detach()
    top = weight.abs().reshape(weight.shape[0], -1).amax(dim=1)
    weight_scale = (torch.clamp(top, min=1e-12) / 127.0).float()
    weights = torch.clamp(torch.round(weight / weight_scale[:, None, None]), -127, 127).to(torch.int8)
    bias_scale = weight_scale * torch.tensor(input_scale, dtype=torch.float32)
    return weights, weight_scale, torch.round(bias / bias_scale).to(torch.int32), bias_scale


class Simulated(nn.Module):
    """The network as the int8 graph computes it: forward_rows like the network's."""

    def __init__(self, model, scales):
        super().__init__()
        self.model = model
        self.scales = [float(s) for s in scales]
        self.convs = [(conv, quantized(conv, self.scales[k]))
                      for k, (_, conv) in enumerate(convolutions(cnn_of(model)))]

    def forward_rows(self, rows):
        cnn = cnn_of(self.model)
        q = torch.clamp(torch.round(cnn.pool(cnn.first_layer(rows)) / self.scales[0]), 0, 255)
        for k, (conv, (weights, weight_scale, bias, _)) in enumerate(self.convs):
            if k:
                q = cnn.pool(q)
            acc = nn.functional.conv1d(q.double(), weights.double(), bias.double(), padding=conv.padding)
            # as the library's kernel requantizes: the int32 sum times one float32 multiplier per channel
            multiplier = (torch.tensor(self.scales[k], dtype=torch.float32) * weight_scale
                          / torch.tensor(self.scales[k + 1], dtype=torch.float32))
            q = torch.clamp(torch.round(acc.float() * multiplier[None, :, None]), 0, 255)
        scores = cnn.fc(cnn.global_pool(q * self.scales[-1]))
        return scores + self.model.bag.forward_rows(rows) if hasattr(self.model, "bag") else scores


# ---- the graph ------------------------------------------------------------------------------------------

def qdq_graph(graph_model, model, scales):
    """Rewrites the exported graph (an onnx ModelProto) in place: QDQ around each convolution, as above."""
    from onnx import helper, numpy_helper
    g = graph_model.graph
    convs = convolutions(cnn_of(model))
    added = []

    def constant(name, value):
        added.append(numpy_helper.from_array(value, name))
        return name

    act_zero = constant("q.act_zero", np.array(0, dtype=np.uint8))
    act_scale = [constant(f"q.act_scale{k}", np.array(s, dtype=np.float32)) for k, s in enumerate(scales)]
    out, renamed, done = [], {}, 0

    def qdq(name, k):
        q, d = f"{name}.q", f"{name}.dq"
        out.append(helper.make_node("QuantizeLinear", [name, act_scale[k], act_zero], [q]))
        out.append(helper.make_node("DequantizeLinear", [q, act_scale[k], act_zero], [d]))
        return d

    conv_of_output = {}
    for node in g.node:
        node.input[:] = [renamed.get(i, i) for i in node.input]
        if node.op_type == "Conv":
            k = next(i for i, (name, _) in enumerate(convs) if node.input[1].endswith(f"{name}.weight"))
            if k != done:
                raise ValueError(f"convolution {convs[k][0]} out of order in the graph")
            done += 1
            wq, sw, bq, bs = (t.numpy() for t in quantized(convs[k][1], scales[k]))
            base = node.input[1]
            wd, bd = f"{base}.dq", f"{node.input[2]}.dq"
            out.append(helper.make_node("DequantizeLinear", [constant(f"{base}.int8", wq), constant(f"{base}.scale", sw),
                                                             constant(f"{base}.zero", np.zeros(len(sw), np.int8))],
                                        [wd], axis=0))
            out.append(helper.make_node("DequantizeLinear", [constant(f"{node.input[2]}.int32", bq),
                                                             constant(f"{node.input[2]}.scale", bs),
                                                             constant(f"{node.input[2]}.zero", np.zeros(len(bs), np.int32))],
                                        [bd], axis=0))
            node.input[:] = [qdq(node.input[0], k), wd, bd]
            out.append(node)
            conv_of_output[node.output[0]] = k
        elif node.op_type == "Relu" and node.input[0] in conv_of_output:
            out.append(node)
            renamed[node.output[0]] = qdq(node.output[0], conv_of_output[node.input[0]] + 1)
        else:
            out.append(node)
    if done != len(convs):
        raise ValueError(f"the graph has {done} of the network's {len(convs)} convolutions")
    used = {i for n in out for i in n.input}
    kept = [i for i in g.initializer if i.name in used]
    del g.node[:]
    g.node.extend(out)
    del g.initializer[:]
    g.initializer.extend(kept + [i for i in added if i.name in used])
    return graph_model


def dequantized(initializers):
    """The float weights and biases of a graph's int8 convolutions, added to its initializers {name: tensor}
    under the names the float graph gives them: the integers times their channel scales."""
    for name in [n for n in initializers if n.endswith((".int8", ".int32"))]:
        base = name.rsplit(".", 1)[0]
        q = initializers[name]
        initializers[base] = q.float() * initializers[base + ".scale"].float().reshape(-1, *([1] * (q.dim() - 1)))
    return initializers
