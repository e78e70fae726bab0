import os
import pathlib

import pytest


@pytest.fixture(scope="session")
def data_dir():
    here = pathlib.Path(os.environ.get("VORN_DATA", pathlib.Path(__file__).resolve().parents[2] / "data"))
    return here
