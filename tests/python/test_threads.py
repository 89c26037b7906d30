"""Stage calls release the GIL: N Python threads load N PDFs through the library at once, and each
gets what a load on its own gives."""
import shutil
import threading

from zanth_tessel.loader import BaseLoader, PipelineLoader
from zanth_tessel.loader.pdf import PDFMinerLoader

THREADS = 4


class MeetTheOthers(BaseLoader):
    """A Python loader first in each pipeline: it returns only once every thread's call is inside
    the library, which can happen only if the calls released the GIL."""

    def __init__(self, barrier):
        super().__init__()
        self.barrier = barrier

    def load(self, source, loaded_elements=None, **kwargs):
        self.barrier.wait(timeout=600)  # a limit that only catches a hang
        return loaded_elements or []


def without_load_time(elements):
    for element in elements:
        element["metadata"].pop("loaded_datetime", None)
    return elements


def test_threads_load_pdfs_at_once(fixtures_dir, tmp_path):
    sources = []
    for i in range(THREADS):
        sources.append(str(tmp_path / f"copy{i}.pdf"))
        shutil.copy(fixtures_dir / "pdf" / "hundred_pages.pdf", sources[-1])
    expected = without_load_time(PDFMinerLoader().load(sources[0]))
    assert expected

    barrier = threading.Barrier(THREADS)
    results, failures = [None] * THREADS, []

    def run(i):
        try:
            pipeline = PipelineLoader()
            pipeline.add_loader(MeetTheOthers(barrier))
            pipeline.add_loader(PDFMinerLoader())
            results[i] = without_load_time(pipeline.load(sources[i]))
        except BaseException as error:  # noqa: B902 - reported below
            failures.append(error)
            barrier.abort()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures
    for i, result in enumerate(results):
        for element in result:
            element["metadata"]["source"] = "copy0.pdf"
        assert result == expected, i
