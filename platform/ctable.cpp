/*
 * Keeps the list in raw nodes that addNew allocates and that unlink or the destructor frees;
 * payloads are never freed. Adding, looking up and deleting take the mutex through a scoped guard
 * and then rely on nodeAt and unlink, which expect it to be held already and must not lock it
 * again.
 */
#include "ctable.h"

namespace {
class Hold {
public:
    explicit Hold(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
    ~Hold() { pthread_mutex_unlock(&m_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    pthread_mutex_t& m_;
};
} // namespace

CTable::CTable() { pthread_mutex_init(&mutex_, nullptr); }

CTable::~CTable()
{
    CElement* node = head_;
    while (node != nullptr) {
        CElement* next = node->getNextElement();
        delete node;
        node = next;
    }
    pthread_mutex_destroy(&mutex_);
}

void CTable::addNew(void* payload)
{
    // Allocated before locking, so other threads do not wait on the allocation.
    auto* node = new CElement(payload);
    Hold hold(mutex_);
    node->setPrevElement(tail_);
    if (tail_ != nullptr)
        tail_->setNextElement(node);
    else
        head_ = node;
    tail_ = node;
    ++count_;
}

CElement* CTable::nodeAt(int n) const
{
    if (n < 0 || n >= count_)
        return nullptr;
    CElement* node = head_;
    for (int i = 0; i < n && node != nullptr; ++i)
        node = node->getNextElement();
    return node;
}

CElement* CTable::getIndex(int n)
{
    Hold hold(mutex_);
    return nodeAt(n);
}

// The node must belong to this list. Its neighbours are joined first, and the pointer is invalid
// on return.
void CTable::unlink(CElement* node)
{
    CElement* prev = node->getPrevElement();
    CElement* next = node->getNextElement();
    if (prev != nullptr)
        prev->setNextElement(next);
    if (next != nullptr)
        next->setPrevElement(prev);
    if (node == head_)
        head_ = next;
    if (node == tail_)
        tail_ = prev;
    delete node;
    if (--count_ == 0)
        head_ = tail_ = nullptr;
}

void CTable::deleteIndex(int n)
{
    Hold hold(mutex_);
    if (CElement* node = nodeAt(n))
        unlink(node);
}

void CTable::deleteElement(void* payload)
{
    Hold hold(mutex_);
    for (CElement* node = head_; node != nullptr; node = node->getNextElement()) {
        if (node->getBuffer() == payload) {
            // The search must end here, since the loop's step would read the node just freed.
            unlink(node);
            return;
        }
    }
}

void CTable::deleteElement(CElement* node)
{
    if (node == nullptr)
        return;
    Hold hold(mutex_);
    for (CElement* n = head_; n != nullptr; n = n->getNextElement()) {
        // Only addresses are compared, so a foreign node is never dereferenced.
        if (n == node) {
            unlink(node);
            return;
        }
    }
}
