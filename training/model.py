"""The recognition network, built for the library's one-hot input.

The input row r holds a single 1.0 at the alphabet column of the r-th character (or nothing), so a
convolution over it is a sum of table look-ups: the first layer is k1 tables of 97 entries (96 columns and
one empty row) taken at stride s1, with no multiplication at all. Two or three small convolutions with
pooling and a global max/mean pooling follow; the last layer gives one raw score per class. The library sums
these scores over pieces and batches before its softmax, so they are logits.
"""
import torch
from torch import nn

POSITIONS, COLUMNS, EMPTY_ROW = 510, 96, 96
# The n-gram hash: h(c1..cn) = (...((c1 + 1) M + c2 + 1) M + ...) mod (buckets - 1), in integers, so that an
# ONNX graph computes it with Mul, Add and Mod (opset 13 has no XOR). M is odd and above the alphabet;
# h * M stays far below 2**63 for tables up to 2**24 buckets.
NGRAM_MULTIPLIER = 1_000_003


class SCRModel(nn.Module):
    def __init__(self, classes, c1=64, k1=8, s1=4, c2=128, c3=128, c4=0, dropout=0.2, separable=0):
        """c4 = 0: two convolutions after the tables; otherwise a third one of c4 channels, after one more
        pooling, widens what the last layer sees from 68 to 132 characters.

        separable = N > 0 replaces the convolutions by a 1x1 projection to c2 channels and N residual blocks of
        a depthwise convolution of width 3 and a 1x1 one, dilated 1, 2, 4, ... with one more pooling halfway:
        a third of the multiplications of a full convolution per block, so depth and reach come cheaper
        (c3 and c4 are then unused)."""
        super().__init__()
        self.k1, self.s1 = k1, s1
        self.steps = (POSITIONS - k1) // s1 + 1
        self.tables = nn.Parameter(torch.randn(k1, c1, COLUMNS + 1) * (1.0 / k1 ** 0.5))
        self.bias1 = nn.Parameter(torch.zeros(c1))
        self.register_buffer("row_mask", (torch.arange(COLUMNS + 1) != EMPTY_ROW).float())
        steps = torch.arange(self.steps)[:, None] * s1 + torch.arange(k1)[None, :]
        self.register_buffer("window_rows", steps, persistent=False)  # [steps, k1]: row of each tap
        self.register_buffer("table_offsets", torch.arange(k1) * (COLUMNS + 1), persistent=False)
        self.pool = nn.MaxPool1d(2)
        self.drop = nn.Dropout(dropout)
        self.config = dict(classes=classes, c1=c1, k1=k1, s1=s1, c2=c2, c3=c3, c4=c4, dropout=dropout)
        if separable:
            self.config["separable"] = separable
            self.project = nn.Conv1d(c1, c2, 1)
            self.first_half = separable - separable // 2  # blocks before the pooling halfway
            self.blocks = nn.ModuleList(SeparableBlock(c2, 2 ** (i % self.first_half)) for i in range(separable))
            self.fc = nn.Linear(2 * c2, classes)
            return
        self.blocks = None
        self.conv2 = nn.Conv1d(c1, c2, 3, padding=1)
        self.conv3 = nn.Conv1d(c2, c3, 3, padding=1)
        self.conv4 = nn.Conv1d(c3, c4, 3, padding=1) if c4 else None
        self.fc = nn.Linear(2 * (c4 or c3), classes)

    def first_layer(self, rows):
        """rows: [B, 510] column indices (96 = empty row) -> [B, c1, steps]."""
        table = (self.tables * self.row_mask).permute(0, 2, 1).reshape(-1, self.tables.shape[1])
        index = rows[:, self.window_rows] + self.table_offsets  # [B, steps, k1]: one table per offset
        h = nn.functional.embedding_bag(index.reshape(-1, self.k1), table, mode="sum")
        h = h.reshape(rows.shape[0], self.steps, -1)
        return torch.relu(h.permute(0, 2, 1) + self.bias1[None, :, None])

    def forward_rows(self, rows):
        return self.forward_rest(self.first_layer(rows))

    def output_layers(self):
        """The last linear layers, whose scores the network sums: what calibration scales."""
        return [self.fc]

    def forward_rest(self, h):
        """The layers after the first: [B, c1, steps] -> [B, classes]."""
        return self.fc(self.drop(self.pooled(h)))

    def pooled(self, h):
        """The convolutions after the first layer and the global pooling: what the last layer reads."""
        h = self.pool(h)
        if self.blocks is not None:
            h = torch.relu(self.project(h))
            for i, block in enumerate(self.blocks):
                h = block(self.pool(h) if i == self.first_half else h)
            return self.global_pool(h)
        h = self.pool(torch.relu(self.conv2(h)))
        h = torch.relu(self.conv3(h))
        if self.conv4 is not None:
            h = torch.relu(self.conv4(self.pool(h)))
        return self.global_pool(h)

    @staticmethod
    def global_pool(h):
        """[B, C, L] -> [B, 2C]: the maximum and the mean over positions, what the last layer reads."""
        return torch.cat([h.amax(dim=2), h.mean(dim=2)], dim=1)


class SeparableBlock(nn.Module):
    """x + a 1x1 convolution of a dilated depthwise one, both with ReLU: the same length in and out."""

    def __init__(self, channels, dilation):
        super().__init__()
        self.depthwise = nn.Conv1d(channels, channels, 3, padding=dilation, dilation=dilation, groups=channels)
        self.pointwise = nn.Conv1d(channels, channels, 1)

    def forward(self, h):
        return torch.relu(h + self.pointwise(torch.relu(self.depthwise(h))))


class OneHotFront(nn.Module):
    """The exported graph: "feature4" [1, 510, 96] one-hot floats -> "de_pred" [1, classes] scores.

    The first layer is built from few, cheap operators, since on one thread each operator costs a few
    microseconds however small it is. One Gemm gives every row its k1 table indices at once (97 j + c for
    column c under tap j, and the tap's zero entry 97 j + 96 for an empty row); one Gather picks the indices
    of every window, a second one looks the entries up, and one ReduceSum adds the taps. The first layer's
    bias lives in tap 0's entries. Indices are clipped, so a row that is not one-hot gives a wrong score
    rather than an out-of-range lookup."""

    def __init__(self, model):
        super().__init__()
        self.model = model
        k1 = model.k1
        tables = (model.tables * model.row_mask).detach().clone()  # [k1, c1, 97]
        tables[0] += model.bias1.detach()[:, None]
        self.register_buffer("table", tables.permute(0, 2, 1).reshape(k1 * (COLUMNS + 1), -1).contiguous())
        # row index = one-hot row . (c - 96) + 97 j + 96
        self.register_buffer("row_weights", (torch.arange(COLUMNS) - EMPTY_ROW).float()[:, None].repeat(1, k1))
        self.register_buffer("tap_base", (torch.arange(k1) * (COLUMNS + 1) + EMPTY_ROW).float())
        self.register_buffer("window", (model.window_rows * k1 + torch.arange(k1)[None, :]).contiguous())
        self.top = float(k1 * (COLUMNS + 1) - 1)

    def forward(self, feature4):
        rows = torch.addmm(self.tap_base, feature4.reshape(POSITIONS, COLUMNS), self.row_weights)  # [510, k1]
        return self.model.forward_rest(self.first_layer(rows.reshape(-1), self.window))

    def first_layer(self, flat, window):
        """flat: the Gemm's indices, row after row; window: [steps, k1], where each tap's index lies in flat.
        -> [1, c1, steps]"""
        m = self.model
        indices = torch.clamp(flat[window], 0.0, self.top).long()  # [steps, k1]
        h = nn.functional.embedding(indices, self.table).sum(dim=1)  # [steps, c1]
        return torch.relu(h).t().reshape(1, -1, m.steps)


class NgramBag(nn.Module):
    """A hashed bag of the character n-grams of a piece, beside the CNN: every n-gram of 1 to `longest`
    characters that lies wholly inside the piece is hashed to one of `buckets` - 1 rows of a table (row 0
    stands for the n-grams that reach past the end and stays zero), the rows are averaged, and one hidden layer
    gives a score per class. It sees which strings a piece holds, wherever they are; the CNN sees their order."""

    def __init__(self, classes, buckets=1 << 18, dim=32, longest=5, hidden=256, dropout=0.2):
        super().__init__()
        self.buckets, self.longest = buckets, longest
        table = torch.randn(buckets, dim) * 0.1
        table[0] = 0.0
        self.table = nn.Parameter(table)
        self.hidden = nn.Linear(dim, hidden)
        self.out = nn.Linear(hidden, classes)
        self.drop = nn.Dropout(dropout)
        self.config = dict(buckets=buckets, dim=dim, longest=longest, hidden=hidden)

    def indices(self, rows):
        """rows: [B, L] column indices (96 = empty) -> [B, longest * L] table rows, 0 where the n-gram
        starting there reaches an empty row."""
        c = rows.long()
        pad = torch.full((c.shape[0], self.longest), EMPTY_ROW, dtype=torch.long, device=c.device)
        padded = torch.cat([c, pad], dim=1)
        h = torch.zeros_like(c)
        valid = torch.ones_like(c, dtype=torch.bool)
        out = []
        for n in range(self.longest):
            cn = padded[:, n:n + c.shape[1]]
            valid = valid & (cn != EMPTY_ROW)
            h = torch.remainder(h * NGRAM_MULTIPLIER + cn + 1, self.buckets - 1)
            out.append(torch.where(valid, h + 1, torch.zeros_like(h)))
        return torch.cat(out, dim=1)

    def from_mean(self, mean):
        return self.out(self.drop(torch.relu(self.hidden(mean))))

    def forward_rows(self, rows):
        mean = nn.functional.embedding_bag(self.indices(rows), self.table, mode="mean", padding_idx=0)
        return self.from_mean(mean)


class WithBag(nn.Module):
    """The CNN and the n-gram bag on the same pieces, their scores summed: one network to train, calibrate
    and export."""

    def __init__(self, cnn, bag):
        super().__init__()
        self.cnn, self.bag = cnn, bag
        self.config = {**cnn.config, "bag": bag.config}

    def forward_rows(self, rows):
        return self.cnn.forward_rows(rows) + self.bag.forward_rows(rows)

    def output_layers(self):
        return [self.cnn.fc, self.bag.out]


def half_table(model):
    """Rounds a bag's table to float16, as the exported graph stores it; a CNN alone is left as it is."""
    if isinstance(model, WithBag):
        with torch.no_grad():
            model.bag.table.copy_(model.bag.table.half().float())


def build(config):
    """The network a config describes: the CNN alone, or with an n-gram bag ("bag"), or the bag alone (c1 = 0,
    a study arm trained apart to be joined with a CNN trained apart; it has no exported graph of its own)."""
    config = dict(config)
    bag = config.pop("bag", None)
    if not config["c1"]:
        if not bag:
            raise ValueError("a network of no CNN needs a bag")
        dropout = config.get("dropout", 0.2)
        alone = NgramBag(config["classes"], dropout=dropout, **bag)
        alone.config = {"classes": config["classes"], "c1": 0, "dropout": dropout, "bag": bag}
        return alone
    cnn = SCRModel(**config)
    if not bag:
        return cnn
    return WithBag(cnn, NgramBag(config["classes"], dropout=config.get("dropout", 0.2), **bag))


class BagFront(nn.Module):
    """The bag in the exported graph, with few operators, since on one thread each operator costs microseconds
    however small it is.

    Every n-gram's hash is a dot product: (sum of (c_k + 1) M^(n-1-k)) mod P equals the rounds of the training
    hash, with M^j reduced mod P first so that the sum stays exact in int64. One Gather takes each row's
    `longest` next characters (c + 1, or 97 for an empty row) from the Gemm that the CNN shares, one int64
    MatMul gives the hashes of every length at once, one Mod reduces them. The library fills the rows from the
    first one and leaves the rest empty, so an n-gram is whole exactly when its last row is filled."""

    def __init__(self, bag):
        super().__init__()
        self.bag = bag
        longest, modulus = bag.longest, bag.buckets - 1
        # row h + 1 of the training table is row h here, and its zero row (n-grams past the end) comes last
        # stored in float16 (the network's table is rounded so before calibration: half_table) and summed in
        # float32; it keeps the bundle's file small enough to live in git
        table = bag.table.detach().clone()
        self.register_buffer("table", torch.cat([table[1:], torch.zeros_like(table[:1])]).half())
        powers = torch.zeros(longest, longest, dtype=torch.long)
        for n in range(longest):
            for k in range(n + 1):
                powers[k, n] = pow(NGRAM_MULTIPLIER, n - k, modulus)
        self.register_buffer("powers", powers)
        self.modulus = modulus

    def hidden(self, flat, window):
        """flat: the shared Gemm's output, row after row; window: [510, longest], where in flat each n-gram's
        characters lie (any entry above 96 past the last row). -> [1, hidden] the bag's hidden layer."""
        # exact for one-hot rows; the clip keeps any other input within the int64 sums
        windows = torch.clamp(flat[window], 0, EMPTY_ROW + 1).long()
        keys = windows @ self.powers
        whole = windows <= EMPTY_ROW  # the n-gram's last row is filled, so every row before it is
        idx = torch.where(whole, torch.remainder(keys, self.modulus), torch.full_like(keys, self.modulus))
        total = nn.functional.embedding(idx, self.table).float().sum(dim=(0, 1))[None]
        count = torch.clamp(whole.float().sum(), min=1.0)
        return torch.relu(self.bag.hidden(total / count))


class WithBagFront(nn.Module):
    """The CNN and the bag in one graph. One Gemm gives every row the CNN's k1 table indices and, in one more
    column, the row's column + 1 for the bag; both parts gather what they need from it. The CNN's last layer
    and the bag's output layer become one Gemm over the CNN's pooled features and the bag's hidden layer,
    since their scores are summed."""

    def __init__(self, model):
        super().__init__()
        cnn, bag = model.cnn, model.bag
        self.cnn, self.bag = OneHotFront(cnn), BagFront(bag)
        k1, stride = cnn.k1, cnn.k1 + 1
        if k1 < 2:
            raise ValueError("the bag's graph reads past the last row from tap 1: the CNN needs two taps or more")
        self.register_buffer("row_weights", torch.cat(
            [self.cnn.row_weights, (torch.arange(COLUMNS) - EMPTY_ROW).float()[:, None]], dim=1))
        self.register_buffer("row_base", torch.cat([self.cnn.tap_base, torch.tensor([EMPTY_ROW + 1.0])]))
        self.register_buffer("cnn_window", (cnn.window_rows * stride + torch.arange(k1)[None, :]).contiguous())
        last = torch.arange(POSITIONS)[:, None] + torch.arange(bag.longest)[None, :]
        # past the last row: row 0's tap-1 index, 97 + c, which reads as empty
        self.register_buffer("bag_window", torch.where(last < POSITIONS, last * stride + k1, torch.ones_like(last)))
        self.out = nn.Linear(cnn.fc.in_features + bag.out.in_features, cnn.fc.out_features)
        with torch.no_grad():
            self.out.weight.copy_(torch.cat([cnn.fc.weight, bag.out.weight], dim=1))
            self.out.bias.copy_(cnn.fc.bias + bag.out.bias)

    def forward(self, feature4):
        flat = torch.addmm(self.row_base, feature4.reshape(POSITIONS, COLUMNS), self.row_weights).reshape(-1)
        pooled = self.cnn.model.pooled(self.cnn.first_layer(flat, self.cnn_window))
        return self.out(torch.cat([pooled, self.bag.hidden(flat, self.bag_window)], dim=1))


def join(cnn, bag):
    """The network whose scores are the sums of a CNN's and a bag's trained apart (the bag built with c1 = 0)."""
    if cnn.config["classes"] != bag.config["classes"]:
        raise ValueError("the CNN and the bag answer different classes")
    joined = WithBag(cnn, NgramBag(bag.config["classes"], dropout=bag.config["dropout"], **bag.config["bag"]))
    joined.bag.load_state_dict(bag.state_dict())
    return joined


def front_of(model):
    """The exported graph of a network."""
    if isinstance(model, NgramBag):
        raise ValueError("the bag alone has no exported graph: join it with a CNN")
    return WithBagFront(model) if isinstance(model, WithBag) else OneHotFront(model)
