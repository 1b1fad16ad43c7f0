"""The weights of a shipped container back as a network: the container deciphered with
tavrisen-pack, the network's arrays read where the C++ writer puts them. A run can then
start from the model that ships, whose checkpoints are not kept anywhere."""

import subprocess
import tempfile
from pathlib import Path

import numpy as np
import torch

from . import config as C


def _network(model):
    if model == "lite":
        from . import dsp
        from .model import LiteNet, export_arrays, import_arrays
        return LiteNet(dsp.make_config(C.TRAIN_RATE)), export_arrays, import_arrays
    from . import full_synthesis as FS
    from .full_model import FullNet, export_arrays, import_arrays
    return FullNet(FS.rate_config(C.TRAIN_RATE), train_band_mix=False), export_arrays, import_arrays


def _payload(model, net, work):
    if model == "lite":
        from . import export
        export.make_payload(net, work / "export", work / "probe.payload")
    else:
        from . import full_export
        full_export.make_payload(net, work / "export", work / "probe.payload")
    return (work / "probe.payload").read_bytes()


def load(model, container):
    """The network whose payload the container holds; raises unless exporting it again
    writes the very same payload."""
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        subprocess.run([str(C.BIN_DIR / "tavrisen-pack"), "--decode", str(container), str(work / "shipped.payload")],
                       check=True, stdout=subprocess.DEVNULL)
        shipped = (work / "shipped.payload").read_bytes()
        # Where the writer puts the network: found with a probe of the same model and rates.
        net, export_arrays, import_arrays = _network(model)
        flat = export_arrays(net)
        probe = _payload(model, net, work)
        offset = probe.find(flat[:64].tobytes())
        if offset < 0 or probe[offset:offset + flat.nbytes] != flat.tobytes() or len(probe) != len(shipped):
            raise ValueError("the payload does not hold the network's arrays in one piece")
        import_arrays(net, np.frombuffer(shipped, dtype="<f4", count=flat.size, offset=offset))
        if _payload(model, net, work) != shipped:
            raise ValueError(f"{container}: the weights read back do not write the same payload")
    net.eval()
    return net


def save_checkpoint(model, container, path):
    """A checkpoint of the shipped weights that a stage can start from (init)."""
    net = load(model, container)
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    torch.save({"model": net.state_dict(), "step": 0}, path)
    return path
