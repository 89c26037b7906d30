# The crawler benchmark's yardstick: a follow-all crawl of the generated site with python3-scrapy,
# the settings the C++ run uses. Prints "pages seconds".
import os
import sys
import time

import scrapy
from scrapy.crawler import CrawlerProcess
from scrapy.linkextractors import LinkExtractor

start_url, limit = sys.argv[1], int(sys.argv[2])
pages = 0


class FollowAll(scrapy.Spider):
    name = "follow_all"
    start_urls = [start_url]
    extractor = LinkExtractor()

    def parse(self, response):
        global pages
        pages += 1
        for link in self.extractor.extract_links(response):
            yield scrapy.Request(link.url)


process = CrawlerProcess({
    "LOG_LEVEL": os.environ.get("ZT_BENCH_SCRAPY_LOG", "ERROR"),
    "CONCURRENT_REQUESTS": 100,
    "CONCURRENT_REQUESTS_PER_DOMAIN": 16,
    "AUTOTHROTTLE_ENABLED": False,
    "ROBOTSTXT_OBEY": False,
    "CLOSESPIDER_PAGECOUNT": limit,
    "TELNETCONSOLE_ENABLED": False,
    "REQUEST_FINGERPRINTER_IMPLEMENTATION": "2.7",
})
process.crawl(FollowAll)
began = time.monotonic()
process.start()
print(pages, time.monotonic() - began)
