/* A program a player author would write first: opens an MP3 file through the installed library
 * and prints its length and the plan for its first sample. */
#include <lumoseek.h>
#include <stdio.h>

int main(int argc, char **argv) {
    lumoseek_stream *stream = NULL;
    lumoseek_info info;
    lumoseek_plan plan;
    if (argc != 2) return 2;
    int status = lumoseek_open(argv[1], &stream);
    if (status != LUMOSEEK_OK) {
        fprintf(stderr, "%s\n", lumoseek_status_text(status));
        return 1;
    }
    lumoseek_get_info(stream, &info);
    status = lumoseek_plan_at(stream, 0, &plan);
    printf("%llu %llu %llu\n", (unsigned long long)info.length,
           (unsigned long long)plan.byte_offset, (unsigned long long)plan.discard);
    lumoseek_close(stream);
    return status == LUMOSEEK_OK ? 0 : 1;
}
