/* gst_rtsp_peer: the comparison server of rtsp_bench. Serves
 * rtsp://127.0.0.1:PORT/udpstream from one shared pipeline (prepared at
 * start-up and kept for every viewer, as the device keeps capturing): a recorded
 * MPEG-4 elementary stream at 30 frames a second and mu-law audio at 8 kHz,
 * each looped frame by frame through a live appsrc to the RTP payloaders
 * (video pt 96, audio pt 0). A thread per track pushes each frame when it is
 * due, as a capture would, stamped with the running time of the pipeline:
 * the sources are live, so a viewer that joins the running media gets the
 * stream from the next frame on, and frames pushed while no viewer plays are
 * dropped, not queued.
 *   gst_rtsp_peer PORT VIDEO_FRAMES AUDIO_FRAMES
 * A frames file is a sequence of records: a 4-byte big-endian length, then
 * that many bytes of one frame. Ends on SIGTERM or SIGINT. */
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <glib-unix.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#define PROGRAM "gst_rtsp_peer"
#define VIDEO_FPS 30
#define AUDIO_RATE 8000
#define MAX_FRAMES 100000
#define MAX_FRAME_BYTES (4u << 20)

typedef struct {
    guint8* data;
    gsize length;
} Frame;

typedef struct {
    Frame* frames;
    guint count;
} FrameList;

static FrameList video, audio;

/* One appsrc and the thread that feeds it its looped frame list. */
typedef struct {
    const FrameList* list;
    gboolean isVideo;
    GstAppSrc* src;
    GThread* thread;
} Feed;

static Feed videoFeed = {&video, TRUE, NULL, NULL};
static Feed audioFeed = {&audio, FALSE, NULL, NULL};
static volatile gint stopping = 0;

static gboolean loadFrames(const char* path, FrameList* list)
{
    FILE* f = fopen(path, "rb");
    if (f == NULL)
        return FALSE;
    list->frames = g_new0(Frame, MAX_FRAMES);
    list->count = 0;
    guint8 head[4];
    while (list->count < MAX_FRAMES && fread(head, 1, 4, f) == 4) {
        gsize n = (gsize)head[0] << 24 | (gsize)head[1] << 16 | (gsize)head[2] << 8 | head[3];
        if (n == 0 || n > MAX_FRAME_BYTES)
            break;
        Frame* frame = &list->frames[list->count];
        frame->data = g_malloc(n);
        frame->length = n;
        if (fread(frame->data, 1, n, f) != n) {
            g_free(frame->data);
            break;
        }
        ++list->count;
    }
    fclose(f);
    return list->count > 0;
}

static gint64 frameDurationNs(const Feed* feed, const Frame* frame)
{
    return feed->isVideo ? GST_SECOND / VIDEO_FPS
                         : (gint64)gst_util_uint64_scale(frame->length, GST_SECOND, AUDIO_RATE);
}

/* The running time of a playing source; none before it plays (a time taken
 * without the pipeline's clock could lie far ahead and hold its sink back). */
static GstClockTime runningTime(GstAppSrc* src)
{
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(src));
    if (clock == NULL)
        return GST_CLOCK_TIME_NONE;
    GstClockTime now = gst_clock_get_time(clock);
    GstClockTime base = gst_element_get_base_time(GST_ELEMENT(src));
    gst_object_unref(clock);
    return GST_STATE(src) == GST_STATE_PLAYING && now > base ? now - base : GST_CLOCK_TIME_NONE;
}

/* Pushes frame after frame, each at its due time on the monotonic clock. */
static gpointer feedFrames(gpointer data)
{
    Feed* feed = data;
    struct timespec due;
    clock_gettime(CLOCK_MONOTONIC, &due);
    for (guint next = 0; !g_atomic_int_get(&stopping); next = (next + 1) % feed->list->count) {
        const Frame* frame = &feed->list->frames[next];
        GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, frame->data, frame->length, 0,
                                                        frame->length, NULL, NULL);
        GST_BUFFER_DURATION(buffer) = frameDurationNs(feed, frame);
        GST_BUFFER_PTS(buffer) = runningTime(feed->src);
        gst_app_src_push_buffer(feed->src, buffer);
        gint64 ns = due.tv_nsec + frameDurationNs(feed, frame);
        due.tv_sec += ns / GST_SECOND;
        due.tv_nsec = ns % GST_SECOND;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL) != 0) {
        }
    }
    return NULL;
}

static void configureSource(GstElement* bin, const char* name, GstCaps* caps, Feed* feed)
{
    GstElement* element = gst_bin_get_by_name_recurse_up(GST_BIN(bin), name);
    if (element == NULL) {
        gst_caps_unref(caps);
        return;
    }
    GstAppSrc* src = GST_APP_SRC(element);
    gst_app_src_set_caps(src, caps);
    gst_caps_unref(caps);
    gst_app_src_set_stream_type(src, GST_APP_STREAM_TYPE_STREAM);
    /* Live, stamped on arrival (runningTime); while nobody plays, old frames give way. */
    gst_app_src_set_max_buffers(src, 4);
    g_object_set(src, "is-live", TRUE, "format", GST_FORMAT_TIME, "leaky-type", 2 /* downstream: drop the oldest */,
                 NULL);
    if (feed->src != NULL)
        gst_object_unref(feed->src);
    feed->src = src; /* keeps the reference */
}

static void onMediaConfigure(GstRTSPMediaFactory* factory, GstRTSPMedia* media, gpointer data)
{
    (void)factory;
    (void)data;
    GstElement* bin = gst_rtsp_media_get_element(media);
    configureSource(bin, "video",
                    gst_caps_new_simple("video/mpeg", "mpegversion", G_TYPE_INT, 4, "systemstream", G_TYPE_BOOLEAN,
                                        FALSE, "framerate", GST_TYPE_FRACTION, VIDEO_FPS, 1, NULL),
                    &videoFeed);
    if (audio.count > 0)
        configureSource(
            bin, "audio",
            gst_caps_new_simple("audio/x-mulaw", "rate", G_TYPE_INT, AUDIO_RATE, "channels", G_TYPE_INT, 1, NULL),
            &audioFeed);
    gst_object_unref(bin);
}

static gboolean onSignal(gpointer loop)
{
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    if (argc != 4 || atoi(argv[1]) <= 0) {
        fprintf(stderr, "usage: " PROGRAM " PORT VIDEO_FRAMES AUDIO_FRAMES\n");
        return 2;
    }
    if (!loadFrames(argv[2], &video)) {
        fprintf(stderr, PROGRAM ": no video frames in %s\n", argv[2]);
        return 1;
    }
    if (!loadFrames(argv[3], &audio))
        fprintf(stderr, PROGRAM ": no audio frames in %s: video only\n", argv[3]);

    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    gst_rtsp_server_set_service(server, argv[1]);

    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory,
                                      audio.count > 0 ? "( appsrc name=video ! rtpmp4vpay name=pay0 pt=96 "
                                                        "appsrc name=audio ! rtppcmupay name=pay1 pt=0 )"
                                                      : "( appsrc name=video ! rtpmp4vpay name=pay0 pt=96 )");
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    g_signal_connect(factory, "media-configure", G_CALLBACK(onMediaConfigure), NULL);
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    gst_rtsp_mount_points_add_factory(mounts, "/udpstream", g_object_ref(factory));
    g_object_unref(mounts);

    if (gst_rtsp_server_attach(server, NULL) == 0) {
        fprintf(stderr, PROGRAM ": cannot listen on 127.0.0.1:%s\n", argv[1]);
        return 1;
    }
    /* The shared media is built and prepared now and stays prepared: every
     * viewer joins the running pipeline. */
    gchar* location = g_strdup_printf("rtsp://127.0.0.1:%s/udpstream", argv[1]);
    GstRTSPUrl* url = NULL;
    GstRTSPMedia* media = NULL;
    GstRTSPThreadPool* pool = gst_rtsp_server_get_thread_pool(server);
    GstRTSPContext context = {0};
    GstRTSPThread* mediaThread = gst_rtsp_thread_pool_get_thread(pool, GST_RTSP_THREAD_TYPE_MEDIA, &context);
    g_object_unref(pool);
    if (gst_rtsp_url_parse(location, &url) == GST_RTSP_OK)
        media = gst_rtsp_media_factory_construct(factory, url);
    if (media == NULL || videoFeed.src == NULL) {
        fprintf(stderr, PROGRAM ": the media could not be built\n");
        return 1;
    }
    /* The live sources must flow for the media to be prepared. */
    videoFeed.thread = g_thread_new("video feed", feedFrames, &videoFeed);
    if (audioFeed.src != NULL)
        audioFeed.thread = g_thread_new("audio feed", feedFrames, &audioFeed);
    if (!gst_rtsp_media_prepare(media, mediaThread)) {
        fprintf(stderr, PROGRAM ": the media could not be prepared\n");
        return 1;
    }
    printf(PROGRAM ": serving %s\n", location);
    fflush(stdout);

    g_unix_signal_add(SIGTERM, onSignal, loop);
    g_unix_signal_add(SIGINT, onSignal, loop);
    g_main_loop_run(loop);

    g_atomic_int_set(&stopping, 1);
    for (Feed* feed = &videoFeed; feed != NULL; feed = feed == &videoFeed ? &audioFeed : NULL)
        if (feed->thread != NULL)
            g_thread_join(feed->thread);

    gst_rtsp_media_unprepare(media);
    g_object_unref(media);
    gst_rtsp_url_free(url);
    g_free(location);
    g_object_unref(factory);
    g_object_unref(server);
    g_main_loop_unref(loop);
    return 0;
}
