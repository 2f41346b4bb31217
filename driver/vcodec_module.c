// SPDX-License-Identifier: GPL-2.0
/*
 * Linux port of the codec driver: maps the chip's register window, offers the
 * character device "vcodec" and owns the chip's interrupt. The logic is in
 * vcodec_core.c.
 */
#include <linux/cdev.h>
#include <linux/delay.h>
#include <linux/fs.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/ioport.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/semaphore.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>

#include "vcodec_chip.h"
#include "vcodec_core.h"

// Binds the chip-independent core to the kernel. A file operation or an interrupt enters here and
// goes to the core, which reaches the hardware, memory and locks back through the vcodec_ops
// table, with the single vcodec structure passed as the opaque hw pointer. Opens keep no state of
// their own, so all callers share one core. Loading maps the registers, reserves the device
// number, starts the core and publishes the device last; unloading begins by withdrawing the
// device.
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("VCODEC module");

// Zero asks the kernel for a free major number, and vcodec_init then stores the assigned one here.
static int major;
module_param(major, int, 0);
static char *parm_str;
module_param(parm_str, charp, 0);
static int parm_int;
module_param(parm_int, int, 0);

/* Board wiring: the chip interrupts on GPIO line 1 (interrupt 7). */
#define VCODEC_IRQ 7
#define VCODEC_GPIO_LINE 1
#define VCODEC_GPIO_PHYS 0xC8004000ul
#define VCODEC_GPIO_LEN 0x20
#define GPIO_OUTPUT_ENABLE 0x04 /* a set bit makes the line an input */
#define GPIO_INT_STATUS 0x0C
#define GPIO_INT_TYPE1 0x10     /* 3 bits per line, lines 0 to 7 */
#define GPIO_STYLE_FALLING_EDGE 3
#define GPIO_INT_STATUS_CLEAR 0x80

// There is one instance, and its address doubles as the hw argument of every callback and as the
// interrupt's dev_id. gpio may be NULL after a failed mapping, but regs may not: vcodec_init gives
// up without it.
struct vcodec_hw {
    void __iomem *regs;
    void __iomem *gpio;
    spinlock_t lock;
    struct mutex mutexes[2];
    struct cdev cdev;
    dev_t devno;
    struct vc_device core;
};

static struct vcodec_hw vcodec;

static uint16_t hw_reg_read(void *hw, unsigned offset)
{
    // regs is a void pointer, so offset counts bytes, not 16-bit registers. The raw accessors
    // neither swap bytes nor add memory barriers.
    return __raw_readw(((struct vcodec_hw *)hw)->regs + offset);
}

static void hw_reg_write(void *hw, unsigned offset, uint16_t value)
{
    __raw_writew(value, ((struct vcodec_hw *)hw)->regs + offset);
}

static irqreturn_t vcodec_interrupt(int irq, void *dev_id)
{
    vc_interrupt(&((struct vcodec_hw *)dev_id)->core);
    return IRQ_HANDLED;
}

static int hw_irq_request(void *hw)
{
    // With flags 0 the interrupt is not shared, so the request fails if another driver already
    // holds it. hw comes back as dev_id in the handler and must be the same pointer in free_irq.
    return request_irq(VCODEC_IRQ, vcodec_interrupt, 0, "vcodec", hw);
}

static void hw_irq_release(void *hw)
{
    free_irq(VCODEC_IRQ, hw);
}

/* GPIO line 1 as an input interrupting on the falling edge; latched status cleared. */
static void hw_irq_line_setup(void *hw)
{
    struct vcodec_hw *h = hw;
    u32 type;
    if (!h->gpio)
        return;
    __raw_writel(__raw_readl(h->gpio + GPIO_OUTPUT_ENABLE) | BIT(VCODEC_GPIO_LINE), h->gpio + GPIO_OUTPUT_ENABLE);
    type = __raw_readl(h->gpio + GPIO_INT_TYPE1) & ~(7u << (3 * VCODEC_GPIO_LINE));
    __raw_writel(type | GPIO_STYLE_FALLING_EDGE << (3 * VCODEC_GPIO_LINE), h->gpio + GPIO_INT_TYPE1);
    __raw_writel(GPIO_INT_STATUS_CLEAR, h->gpio + GPIO_INT_STATUS);
}

static void hw_irq_disable(void *hw)
{
    // The nosync form does not wait for a running handler, so it can be used from the handler
    // itself, where waiting would deadlock. Disables nest: each needs its own hw_irq_enable.
    disable_irq_nosync(VCODEC_IRQ);
}

static void hw_irq_enable(void *hw)
{
    enable_irq(VCODEC_IRQ);
}

static void hw_delay_us(void *hw, unsigned us)
{
    // Busy-waits, so it also works in atomic context, unlike hw_sleep_ms, which gives up the
    // processor.
    udelay(us);
}

static void hw_sleep_ms(void *hw, unsigned ms)
{
    msleep(ms);
}

static unsigned long hw_copy_to_user(void *hw, void *to, const void *from, unsigned long n)
{
    // Returns the number of bytes not copied, so 0 means success. It may fault and sleep, and so
    // must not run between hw_lock and hw_unlock.
    return copy_to_user((void __user *)to, from, n);
}

static unsigned long hw_copy_from_user(void *hw, void *to, const void *from, unsigned long n)
{
    return copy_from_user(to, (const void __user *)from, n);
}

static void *hw_alloc(void *hw, unsigned long size)
{
    return kmalloc(size, GFP_KERNEL);
}

static void hw_free(void *hw, void *p)
{
    kfree(p);
}

static void *hw_sem_create(void *hw, int count)
{
    struct semaphore *sem = kmalloc(sizeof *sem, GFP_KERNEL);
    if (sem)
        sema_init(sem, count);
    return sem;
}

static void hw_sem_destroy(void *hw, void *sem)
{
    kfree(sem);
}

static int hw_sem_down(void *hw, void *sem)
{
    // A signal ends the wait with -EINTR. The count was not taken then, so the caller must not
    // raise it.
    return down_interruptible(sem) ? -EINTR : 0;
}

static void hw_sem_up(void *hw, void *sem)
{
    up(sem);
}

/* Drains the count and raises it again; sleepers stay queued. */
static void hw_sem_set(void *hw, void *sem, int count)
{
    // down_trylock returns 0 when it takes a count, so the loop ends once none is left. Setting a
    // semaphore at 3 to 1 takes three and gives one back; if tasks are waiting, each up wakes one
    // of them instead.
    while (!down_trylock(sem))
        ;
    while (count-- > 0)
        up(sem);
}

static unsigned long hw_lock(void *hw)
{
    unsigned long flags;
    // Local interrupts stay off while the lock is held; otherwise a handler wanting the same lock
    // on this processor would spin forever. The saved flags must go back to hw_unlock.
    spin_lock_irqsave(&((struct vcodec_hw *)hw)->lock, flags);
    return flags;
}

static void hw_unlock(void *hw, unsigned long flags)
{
    spin_unlock_irqrestore(&((struct vcodec_hw *)hw)->lock, flags);
}

static void hw_mutex_lock(void *hw, int which)
{
    mutex_lock(&((struct vcodec_hw *)hw)->mutexes[which]);
}

static void hw_mutex_unlock(void *hw, int which)
{
    mutex_unlock(&((struct vcodec_hw *)hw)->mutexes[which]);
}

static __printf(2, 3) void hw_print(void *hw, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vprintk(fmt, args);
    va_end(args);
}

static const struct vc_port_ops vcodec_ops = {
    .reg_read = hw_reg_read,
    .reg_write = hw_reg_write,
    .irq_request = hw_irq_request,
    .irq_release = hw_irq_release,
    .irq_line_setup = hw_irq_line_setup,
    .irq_disable = hw_irq_disable,
    .irq_enable = hw_irq_enable,
    .delay_us = hw_delay_us,
    .sleep_ms = hw_sleep_ms,
    .copy_to_user = hw_copy_to_user,
    .copy_from_user = hw_copy_from_user,
    .alloc = hw_alloc,
    .free = hw_free,
    .sem_create = hw_sem_create,
    .sem_destroy = hw_sem_destroy,
    .sem_down = hw_sem_down,
    .sem_up = hw_sem_up,
    .sem_set = hw_sem_set,
    .lock = hw_lock,
    .unlock = hw_unlock,
    .mutex_lock = hw_mutex_lock,
    .mutex_unlock = hw_mutex_unlock,
    .print = hw_print,
};

static int vcodec_open(struct inode *inode, struct file *file)
{
    return 0;
}

static int vcodec_release(struct inode *inode, struct file *file)
{
    return 0;
}

static ssize_t vcodec_read(struct file *file, char __user *buffer, size_t count, loff_t *pos)
{
    unsigned long copied;
    return vc_read(&vcodec.core, (void __force *)buffer, count, &copied);
}

static ssize_t vcodec_write(struct file *file, const char __user *data, size_t count, loff_t *pos)
{
    return vc_write(&vcodec.core, (const void __force *)data, count);
}

static long vcodec_ioctl(struct file *file, unsigned int code, unsigned long arg)
{
    if (VC_IOC_TYPE(code) != VC_IOC_TYPE_CODEC || VC_IOC_NR(code) > VC_IOC_MAX_NR)
        return -ENOTTY;
    // Codes without a direction carry no user buffer, so arg is not checked as an address.
    // access_ok tests only the address range; the copy itself can still fail.
    if (VC_IOC_DIR(code) && !access_ok((void __user *)arg, VC_IOC_SIZE(code)))
        return -EFAULT;
    return vc_ioctl(&vcodec.core, code, arg);
}

static const struct file_operations vcodec_fops = {
    .owner = THIS_MODULE,
    .open = vcodec_open,
    .release = vcodec_release,
    .read = vcodec_read,
    .write = vcodec_write,
    .unlocked_ioctl = vcodec_ioctl,
};

// Releases the region unconditionally, so call it only once request_mem_region has succeeded.
// Either mapping may be missing.
static void vcodec_unmap(void)
{
    if (vcodec.gpio)
        iounmap(vcodec.gpio);
    if (vcodec.regs)
        iounmap(vcodec.regs);
    release_mem_region(VC_WINDOW_PHYS, VC_WINDOW_LEN);
    vcodec.gpio = NULL;
    vcodec.regs = NULL;
}

static int __init vcodec_init(void)
{
    int rc;

    spin_lock_init(&vcodec.lock);
    mutex_init(&vcodec.mutexes[VC_MUTEX_READER]);
    mutex_init(&vcodec.mutexes[VC_MUTEX_WRITER]);
    if (!request_mem_region(VC_WINDOW_PHYS, VC_WINDOW_LEN, "mediasrv vcodec"))
        return -ENODEV;
    vcodec.regs = ioremap(VC_WINDOW_PHYS, VC_WINDOW_LEN);
    vcodec.gpio = ioremap(VCODEC_GPIO_PHYS, VCODEC_GPIO_LEN);
    if (!vcodec.regs) {
        vcodec_unmap();
        return -ENODEV;
    }

    if (major) {
        vcodec.devno = MKDEV(major, 0);
        rc = register_chrdev_region(vcodec.devno, 1, "vcodec");
    } else {
        rc = alloc_chrdev_region(&vcodec.devno, 0, 1, "vcodec");
        // Harmless if the allocation failed, as the rc test below then abandons the load.
        major = MAJOR(vcodec.devno);
    }
    if (rc) {
        vcodec_unmap();
        return rc;
    }

    rc = vc_device_init(&vcodec.core, &vcodec_ops, &vcodec);
    if (rc)
        goto fail_region;
    cdev_init(&vcodec.cdev, &vcodec_fops);
    vcodec.cdev.owner = THIS_MODULE;
    // Programs can open the device as soon as this succeeds, so the core must be ready before it.
    rc = cdev_add(&vcodec.cdev, vcodec.devno, 1);
    if (rc)
        goto fail_core;
    return 0;

// The labels undo the steps in reverse and fall through; a failed vc_device_init enters at
// fail_region and skips the core's cleanup.
fail_core:
    vc_device_cleanup(&vcodec.core);
fail_region:
    unregister_chrdev_region(vcodec.devno, 1);
    vcodec_unmap();
    return rc;
}

static void __exit vcodec_exit(void)
{
    // Withdrawn first, so that no new open reaches the core while it is taken down.
    cdev_del(&vcodec.cdev);
    unregister_chrdev_region(vcodec.devno, 1);
    vc_device_cleanup(&vcodec.core);
    vcodec_unmap();
}

module_init(vcodec_init);
module_exit(vcodec_exit);
