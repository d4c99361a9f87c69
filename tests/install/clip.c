/* A program that wants decoded samples: reads one second from the middle of an MP3 file through
 * the installed reader and prints how many samples came and their sum of magnitudes. */
#include <lumoseek_reader.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    lumoseek_reader *reader = NULL;
    lumoseek_info info;
    if (argc != 2) return 2;
    int status = lumoseek_reader_open(argv[1], &reader);
    if (status != LUMOSEEK_OK) {
        fprintf(stderr, "%s\n", lumoseek_reader_status_text(status));
        return 1;
    }
    lumoseek_reader_info(reader, &info);
    short *samples = malloc(sizeof(short) * info.sample_rate * info.channels);
    uint64_t got = 0;
    status = lumoseek_reader_read(reader, info.length / 2, info.sample_rate, LUMOSEEK_INT16,
                                  samples, &got);
    long long sum = 0;
    for (uint64_t i = 0; i < got * info.channels; ++i) sum += abs(samples[i]);
    printf("%llu %lld\n", (unsigned long long)got, sum);
    free(samples);
    lumoseek_reader_close(reader);
    return status == LUMOSEEK_OK ? 0 : 1;
}
